// The setup's texts: the four texts of the message catalogue (RT_STRING block 1: ids 1, 2, 3 and
// 5) and the progress window's title and text (RT_DIALOG 1), replaced in the template's English
// (1033) or added in another language, which Windows then picks by the user's language.
//
// A texts file is UTF-8 (a byte order mark is skipped): `key=value` lines, blank lines and lines
// starting with `#` ignored, spaces around key and value dropped; in a value `\n` is a line feed
// and `\\` a backslash. Keys: caption, corrupt, no-temp-dir, no-temp-file, progress-title,
// progress-text (any subset, each at most once) and language.
#ifndef STUBPACK_TEXTS_RESOURCE_H
#define STUBPACK_TEXTS_RESOURCE_H

#include "resource_tree.h"

#include "../../../src/ui/texts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stubpack {

enum class TextKey { Caption, Corrupt, NoTempDir, NoTempFile, ProgressTitle, ProgressText };

const char *TextKeyName(TextKey key);

// What the stub's buffers (src/ui/texts.h) hold in a double-byte code page, where LoadStringA may
// take two bytes for a character: the caption pattern and every other text, with the terminator.
// The progress window's texts live in the dialog, in no buffer.
constexpr size_t kMaxCaptionCharacters = (STUB_CAPTION_BUFFER_SIZE - 1) / 2;
constexpr size_t kMaxTextCharacters = (STUB_TEXT_BUFFER_SIZE - 1) / 2;
// The progress text may take at most this many lines; the window grows for more than its two.
constexpr unsigned kMaxProgressLines = 8;

struct TextsFile {
    std::string name;                // for messages: "NAME:LINE: ..."
    std::vector<uint16_t> languages; // empty: the English texts are replaced
    uint16_t codePage = 1252;        // the languages' ANSI code page, which the texts fit in
    std::vector<std::pair<TextKey, std::u16string>> texts;
    std::vector<unsigned> lines; // the line of each text
};

// The language's words for messages: "1031 (de-DE)", "1031".
std::string LanguageName(uint16_t id);

// ResourceInputError, naming the line, for a line without `=`, an unknown or repeated key, an
// empty value, a value that is not UTF-8 or holds a control character, an unknown escape, an
// unknown language, a line feed in a caption or title, an insert the stub would not fill (in
// caption, no-temp-dir and no-temp-file anything but %1 and %%), a text longer than the buffers
// above hold, a character the language's ANSI code page (AnsiCodePage; 1252 for the English
// texts) does not hold, or a file with no texts.
TextsFile ParseTextsFile(const std::vector<uint8_t> &bytes, const std::string &name);

// The texts in one language, keys in the order of TextKey: the catalogue's four where the setup
// has its string table in that language, the progress window's two where it has its dialog.
struct LanguageTexts {
    uint16_t language = 0;
    std::vector<std::pair<TextKey, std::u16string>> texts;
    bool operator==(const LanguageTexts &o) const
    {
        return language == o.language && texts == o.texts;
    }
};

// Applies the files: one without a language (or with 1033) replaces the English texts; each other
// one adds a string table and, when it gives a progress text or title, a dialog under each of its
// language's IDs, with the English texts (as replaced) for the keys it leaves out. A dialog in a
// language whose code page MS Sans Serif has no glyphs for (NeedsShellFont) takes MS Shell Dlg.
// The progress window grows by whole lines for a text that needs more than the template's;
// ResourceInputError, naming the line, for a word wider than the window, more than
// kMaxProgressLines, a title wider than the window's caption, and for two files of one language.
// PeError when the template's string table or dialog is missing or damaged. Gives the texts of
// every language it wrote, as ReadTexts is to find them in the setup.
std::vector<LanguageTexts> ApplyTexts(ResourceNode &root, const std::vector<TextsFile> &files);

// The texts in each language the setup has a string table or dialog in, for --inspect; the
// template's English first. PeError when one is damaged.
std::vector<LanguageTexts> ReadTexts(const ResourceNode &root);

// How the texts found in `root` differ from `meant` (ApplyTexts' result): "" when every language
// of it reads back as meant, else the first difference, for the user.
std::string TextsDiffer(const ResourceNode &root, const std::vector<LanguageTexts> &meant);

} // namespace stubpack

#endif
