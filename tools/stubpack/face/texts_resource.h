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
    std::string name;                  // for messages: "NAME:LINE: ..."
    std::optional<uint16_t> language;  // unset: the English texts are replaced
    std::vector<std::pair<TextKey, std::u16string>> texts;
    std::vector<unsigned> lines;       // the line of each text
};

// ResourceInputError, naming the line, for a line without `=`, an unknown or repeated key, an
// empty value, a value that is not UTF-8 or holds a control character, an unknown escape, an
// unknown language, a line feed in a caption or title, an insert the stub would not fill (in
// caption, no-temp-dir and no-temp-file anything but %1 and %%), a text longer than the buffers
// above hold, or a file with no texts.
TextsFile ParseTextsFile(const std::vector<uint8_t> &bytes, const std::string &name);

// Applies the files: one without a language (or with 1033) replaces the English texts; each other
// one adds a string table and, when it gives a progress text or title, a dialog in its language,
// with the English texts (as replaced) for the keys it leaves out. The progress window grows by
// whole lines for a text that needs more than the template's; ResourceInputError, naming the
// line, for a word wider than the window or more than kMaxProgressLines, and for two files of one
// language. PeError when the template's string table or dialog is missing or damaged.
void ApplyTexts(ResourceNode &root, const std::vector<TextsFile> &files);

// The texts in each language the setup has a string table or dialog in, for --inspect; the
// template's English first. PeError when one is damaged.
struct LanguageTexts {
    uint16_t language = 0;
    std::vector<std::pair<TextKey, std::u16string>> texts;
};
std::vector<LanguageTexts> ReadTexts(const ResourceNode &root);

} // namespace stubpack

#endif
