#include "texts_resource.h"

#include "../../../src/ui/resource_ids.h"
#include "bytes.h"
#include "code_page.h"
#include "dialog_template.h"
#include "language_id.h"
#include "progress_fit.h"
#include "utf.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

namespace stubpack {

namespace {

constexpr uint16_t kCatalogueBlock = 1; // string ids 0..15
// The dialog font that Windows maps to one of the user's language (FontSubstitutes).
const char16_t *const kShellFont = u"MS Shell Dlg";
constexpr size_t kBlockEntries = 16;

struct KeyInfo {
    TextKey key;
    const char *name;
    uint16_t stringId; // 0: a text of the dialog
    bool formatted;    // filled by FormatMessageA
    bool oneLine;
};

// clang-format off
const KeyInfo kKeys[] = {
    {TextKey::Caption, "caption", IDS_CAPTION, true, true},
    {TextKey::Corrupt, "corrupt", IDS_PACKAGE_CORRUPT, false, false},
    {TextKey::NoTempDir, "no-temp-dir", IDS_NO_TEMP_DIR, true, false},
    {TextKey::NoTempFile, "no-temp-file", IDS_NO_TEMP_FILE, true, false},
    {TextKey::ProgressTitle, "progress-title", 0, false, true},
    {TextKey::ProgressText, "progress-text", 0, false, false},
};
// clang-format on

const KeyInfo &Info(TextKey key)
{
    return *std::find_if(std::begin(kKeys), std::end(kKeys),
                         [key](const KeyInfo &k) { return k.key == key; });
}

std::string Trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string Quoted(const std::u16string &s)
{
    return "'" + Utf16ToUtf8(s) + "'";
}

// Why a pattern that FormatMessageA fills with one insert would go wrong, or "".
std::string BadInsert(const std::u16string &s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != u'%')
            continue;
        if (i + 1 < s.size() && s[i + 1] == u'%') {
            ++i;
            continue;
        }
        const bool one = i + 1 < s.size() && s[i + 1] == u'1';
        const bool more = i + 2 < s.size() &&
                          ((s[i + 2] >= u'0' && s[i + 2] <= u'9') || s[i + 2] == u'!');
        if (one && !more) {
            ++i;
            continue;
        }
        const std::u16string what = s.substr(i, one && more ? 3 : 2);
        return Quoted(what) +
               " is an insert the stub does not fill (only %1, and %% for a percent sign)";
    }
    return "";
}

std::u16string Unescape(const std::string &value, unsigned line, const std::string &name)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02x", c);
            throw ResourceInputError(name + ":" + std::to_string(line) + ": a control character (" +
                                     buf + ") in the value");
        }
        if (c != '\\') {
            out += char(c);
        } else if (i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == '\\')) {
            out += value[++i] == 'n' ? '\n' : '\\';
        } else {
            throw ResourceInputError(name + ":" + std::to_string(line) + ": unknown escape '" +
                                     value.substr(i, 2) +
                                     "' (\\n is a line break, \\\\ a backslash)");
        }
    }
    return *Utf8ToUtf16(out); // checked as UTF-8 before
}

// The 16 strings of a string-table block.
std::array<std::u16string, kBlockEntries> ReadBlock(const std::vector<uint8_t> &d)
{
    std::array<std::u16string, kBlockEntries> block;
    size_t at = 0;
    for (std::u16string &s : block) {
        if (!Fits(d, at, 2))
            throw PeError("the string table is cut off (damaged)");
        const size_t length = Le16(d, at);
        at += 2;
        if (!Fits(d, at, length * 2))
            throw PeError("the string table is cut off (damaged)");
        for (size_t i = 0; i < length; ++i)
            s += char16_t(Le16(d, at + 2 * i));
        at += 2 * length;
    }
    return block;
}

std::vector<uint8_t> BuildBlock(const std::array<std::u16string, kBlockEntries> &block)
{
    std::vector<uint8_t> out;
    for (const std::u16string &s : block) {
        out.push_back(uint8_t(s.size()));
        out.push_back(uint8_t(s.size() >> 8));
        for (char16_t c : s) {
            out.push_back(uint8_t(c));
            out.push_back(uint8_t(c >> 8));
        }
    }
    return out;
}

// The progress text's control: the dialog's first static text.
DialogItem *ProgressControl(DialogTemplate &d)
{
    for (DialogItem &item : d.items)
        if (item.windowClass.isOrdinal && item.windowClass.ordinal == kStaticClassOrdinal)
            return &item;
    return nullptr;
}

// One language's texts: the catalogue block and the dialog, as the template (or the English
// replacement) has them, with a file's texts put in; where the progress window's texts came from,
// for messages.
struct Texts {
    std::array<std::u16string, kBlockEntries> block;
    DialogTemplate dialog;
    bool blockChanged = false, dialogChanged = false;
    std::string textAt = "the template's progress-text: ",
                titleAt = "the template's progress-title: ";
};

void Put(Texts &t, const TextsFile &f)
{
    for (size_t i = 0; i < f.texts.size(); ++i) {
        const auto &[key, text] = f.texts[i];
        const KeyInfo &info = Info(key);
        if (info.stringId) {
            t.block[info.stringId] = text;
            t.blockChanged = true;
            continue;
        }
        t.dialogChanged = true;
        const std::string at = f.name + ":" + std::to_string(f.lines[i]) + ": " + info.name + ": ";
        if (key == TextKey::ProgressTitle) {
            t.dialog.title = text;
            t.titleAt = at;
            continue;
        }
        DialogItem *control = ProgressControl(t.dialog);
        if (!control)
            throw PeError("the template's progress window has no static text for progress-text");
        control->title = DialogName{false, 0, text};
        t.textAt = at;
    }
}

// The progress window made to show its texts in `font`: the window grown by whole lines for the
// text, the text's words and the title checked against its width.
void FitDialog(Texts &t, DialogFont font)
{
    DialogItem *control = ProgressControl(t.dialog);
    if (!control)
        throw PeError("the template's progress window has no static text for progress-text");
    const std::u16string &text = control->title.text;
    const TextFit fit = FitText(text, unsigned(std::max<int16_t>(control->cx, 0)), font);
    if (!fit.tooWide.empty())
        throw ResourceInputError(t.textAt + "the word " + Quoted(fit.tooWide) +
                                 " is wider than a line of " + "the progress window (" +
                                 std::to_string(control->cx) +
                                 " dialog units), which would cut it off");
    if (fit.lines > kMaxProgressLines)
        throw ResourceInputError(t.textAt + "it takes about " + std::to_string(fit.lines) +
                                 " lines in the progress window; at most " +
                                 std::to_string(kMaxProgressLines) + " fit");
    const int have = control->cy / kDialogUnitsPerLine;
    if (int(fit.lines) > have) {
        const int16_t grow = int16_t((int(fit.lines) - have) * kDialogUnitsPerLine);
        control->cy = int16_t(control->cy + grow);
        t.dialog.cy = int16_t(t.dialog.cy + grow);
    }
    const int room = int(t.dialog.cx) - int(kCaptionMargin);
    const unsigned width = TitleWidth(t.dialog.title, font);
    if (int(width) > room)
        throw ResourceInputError(
            t.titleAt + "it takes about " + std::to_string(width) +
            " dialog units in the progress window's caption, which has room for " +
            std::to_string(std::max(room, 0)) + " (the window is " + std::to_string(t.dialog.cx) +
            " wide): shorten it, or it is cut off");
}

// What a language's texts are meant to read back as: the catalogue's where its block is written,
// the progress window's where its dialog is.
LanguageTexts Meant(const Texts &t, uint16_t language, const DialogTemplate &dialog)
{
    LanguageTexts lt;
    lt.language = language;
    if (t.blockChanged)
        for (const KeyInfo &k : kKeys)
            if (k.stringId)
                lt.texts.emplace_back(k.key, t.block[k.stringId]);
    if (t.dialogChanged) {
        lt.texts.emplace_back(TextKey::ProgressTitle, dialog.title);
        DialogTemplate copy = dialog;
        if (const DialogItem *control = ProgressControl(copy))
            lt.texts.emplace_back(TextKey::ProgressText, control->title.text);
    }
    return lt;
}

// Why the code page cannot hold the text, naming its first character that it lacks; "".
std::string NotHeld(const std::u16string &text, std::optional<uint16_t> known,
                    const std::string &language)
{
    const uint16_t codePage = known.value_or(0);
    const size_t at = FirstNotHeld(codePage, text);
    if (at == std::u16string::npos)
        return "";
    std::u16string c(1, text[at]);
    char32_t point = text[at];
    if (point >= 0xd800 && point <= 0xdbff && at + 1 < text.size()) {
        c += text[at + 1];
        point = 0x10000 + ((point - 0xd800) << 10) + (char32_t(text[at + 1]) - 0xdc00);
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(point));
    const std::string what =
        "'" + Utf16ToUtf8(c) + "' (" + code + ", character " + std::to_string(at + 1) + ")";
    if (!known)
        return what + " is not ASCII, and stubpack does not know the ANSI code page of language " +
               language +
               ", through which the stub shows its texts: only ASCII is sure to show as "
               "written (stubpack --languages lists the languages it knows)";
    if (codePage == 0)
        return what + " is not ASCII, and " + language +
               " has no ANSI code page: the stub reads its "
               "texts through the ANSI calls, which show only ASCII text in it";
    return what + " is not in code page " + std::to_string(codePage) + ", the ANSI code page of " +
           language +
           ": the stub reads its texts through the ANSI calls, which show them through "
           "the system's code page, and there it would be '?' or a look-alike" +
           (codePage == 1258
                ? " (code page 1258 holds most Vietnamese letters as a base letter and "
                  "a combining mark: write them so, decomposed)"
                : "");
}

} // namespace

const char *TextKeyName(TextKey key)
{
    return Info(key).name;
}

TextsFile ParseTextsFile(const std::vector<uint8_t> &bytes, const std::string &name)
{
    TextsFile f;
    f.name = name;
    std::string languageText;
    std::string all(bytes.begin(), bytes.end());
    if (all.rfind("\xef\xbb\xbf", 0) == 0)
        all.erase(0, 3);
    std::set<std::string> seen;
    unsigned line = 0;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string text = all.substr(start, end - start);
        start = end + 1;
        ++line;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const std::string at = name + ":" + std::to_string(line) + ": ";
        const std::string trimmed = Trim(text);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (!Utf8ToUtf16(text))
            throw ResourceInputError(at + "the line is not UTF-8");
        const size_t eq = trimmed.find('=');
        if (eq == std::string::npos)
            throw ResourceInputError(at + "no '=' (a line is key=value)");
        const std::string key = Trim(trimmed.substr(0, eq));
        const std::string value = Trim(trimmed.substr(eq + 1));
        if (!seen.insert(key).second)
            throw ResourceInputError(at + key + " is given twice");
        if (value.empty())
            throw ResourceInputError(at + key + " has an empty value");
        if (key == "language") {
            const LanguageChoice choice = ParseLanguage(value);
            if (!choice.why.empty())
                throw ResourceInputError(at + "language '" + value + "': " + choice.why);
            if (choice.ids.empty())
                throw ResourceInputError(
                    at + "language '" + value +
                    "' is neither a Windows "
                    "language ID (such as 1031) nor a known tag (such as de or "
                    "de-DE; stubpack --languages lists them)");
            f.languages = choice.ids;
            languageText = value;
            continue;
        }
        const KeyInfo *info = nullptr;
        for (const KeyInfo &k : kKeys)
            if (key == k.name)
                info = &k;
        if (!info) {
            std::string list;
            for (const KeyInfo &k : kKeys)
                list += std::string(list.empty() ? "" : ", ") + k.name;
            throw ResourceInputError(at + "unknown key '" + key + "' (the keys: " + list +
                                     ", language)");
        }
        const std::u16string u = Unescape(value, line, name);
        if (info->oneLine && u.find(u'\n') != std::u16string::npos)
            throw ResourceInputError(at + key + " must be one line");
        if (info->formatted) {
            const std::string why = BadInsert(u);
            if (!why.empty())
                throw ResourceInputError(at + key + ": " + why);
        }
        const size_t limit = info->key == TextKey::Caption ? kMaxCaptionCharacters
                             : info->stringId              ? kMaxTextCharacters
                                                           : SIZE_MAX;
        if (u.size() > limit)
            throw ResourceInputError(
                at + key + " is " + std::to_string(u.size()) + " characters; the stub's " +
                (info->key == TextKey::Caption
                     ? "caption buffer (" + std::to_string(STUB_CAPTION_BUFFER_SIZE)
                     : "text buffer (" + std::to_string(STUB_TEXT_BUFFER_SIZE)) +
                " bytes) holds " + std::to_string(limit) +
                " in a double-byte code page, where a character may take two bytes");
        f.texts.emplace_back(info->key, u);
        f.lines.push_back(line);
    }
    if (f.texts.empty())
        throw ResourceInputError(name + ": it gives no texts");
    // The English texts are shown where no translation is, in whatever code page: 1252, their
    // language's, is the one they are written for.
    std::string language = "en-US";
    std::optional<uint16_t> cp = f.codePage;
    if (!f.languages.empty()) {
        cp = AnsiCodePage(f.languages[0]);
        language = f.languages.size() == 1 ? LanguageName(f.languages[0]) : languageText;
        f.codePage = cp.value_or(0);
    }
    for (size_t i = 0; i < f.texts.size(); ++i) {
        const std::string why = NotHeld(f.texts[i].second, cp, language);
        if (!why.empty())
            throw ResourceInputError(name + ":" + std::to_string(f.lines[i]) + ": " +
                                     TextKeyName(f.texts[i].first) + ": " + why);
    }
    return f;
}

std::vector<LanguageTexts> ApplyTexts(ResourceNode &root, const std::vector<TextsFile> &files)
{
    if (files.empty())
        return {};
    const ResourceNode *block = FindResource(root, kRtString, kCatalogueBlock, kLangEnUs);
    const ResourceNode *dialog = FindResource(root, kRtDialog, IDD_PREPARING, kLangEnUs);
    if (!block || !dialog)
        throw PeError("it has no English string table (RT_STRING 1) or progress window "
                      "(RT_DIALOG 1) to put texts in");
    Texts english;
    english.block = ReadBlock(block->data);
    english.dialog = ParseDialog(dialog->data);

    std::map<uint16_t, const TextsFile *> byLanguage;
    for (const TextsFile &f : files) {
        const std::vector<uint16_t> ids = f.languages.empty() ? std::vector<uint16_t>{kLangEnUs}
                                                              : f.languages;
        for (const uint16_t language : ids) {
            const auto [it, added] = byLanguage.emplace(language, &f);
            if (!added)
                throw ResourceInputError(f.name + ": a second texts file for language " +
                                         LanguageName(language) + ", after " + it->second->name);
        }
    }
    std::vector<LanguageTexts> meant;
    auto write = [&root, &meant](const Texts &t, uint16_t language) {
        if (t.blockChanged)
            PutResource(root, kRtString, kCatalogueBlock, language, BuildBlock(t.block));
        if (t.dialogChanged)
            PutResource(root, kRtDialog, IDD_PREPARING, language, BuildDialog(t.dialog));
        if (t.blockChanged || t.dialogChanged)
            meant.push_back(Meant(t, language, t.dialog));
    };
    if (const auto it = byLanguage.find(kLangEnUs); it != byLanguage.end()) {
        Put(english, *it->second);
        if (english.dialogChanged)
            FitDialog(english, DialogFont::MsSansSerif);
        write(english, kLangEnUs);
    }
    for (const auto &[language, file] : byLanguage) {
        if (language == kLangEnUs)
            continue;
        Texts t = english;
        t.blockChanged = t.dialogChanged = false;
        if (english.dialogChanged) {
            t.textAt = "progress-text of " + english.textAt;
            t.titleAt = "progress-title of " + english.titleAt;
        }
        Put(t, *file);
        if (t.dialogChanged) {
            DialogFont font = DialogFont::MsSansSerif;
            if (NeedsShellFont(file->codePage)) {
                t.dialog.typeface = kShellFont;
                font = DialogFont::MsShellDlg;
            }
            FitDialog(t, font);
        }
        write(t, language);
    }
    return meant;
}

std::vector<LanguageTexts> ReadTexts(const ResourceNode &root)
{
    std::map<uint16_t, LanguageTexts> found;
    for (const ResourceLeaf &leaf : ListResources(root)) {
        if (leaf.path.size() != 3 || leaf.path[0].isString || leaf.path[1].isString ||
            leaf.path[2].isString)
            continue;
        const uint16_t type = leaf.path[0].id, name = leaf.path[1].id, language = leaf.path[2].id;
        const bool isBlock = type == kRtString && name == kCatalogueBlock;
        if (!isBlock && !(type == kRtDialog && name == IDD_PREPARING))
            continue;
        LanguageTexts &lt = found[language];
        lt.language = language;
        if (isBlock) {
            const auto block = ReadBlock(leaf.node->data);
            for (const KeyInfo &k : kKeys)
                if (k.stringId)
                    lt.texts.emplace_back(k.key, block[k.stringId]);
        } else {
            DialogTemplate d = ParseDialog(leaf.node->data);
            lt.texts.emplace_back(TextKey::ProgressTitle, d.title);
            if (DialogItem *control = ProgressControl(d))
                lt.texts.emplace_back(TextKey::ProgressText, control->title.text);
        }
    }
    for (auto &[language, lt] : found)
        std::stable_sort(lt.texts.begin(), lt.texts.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<LanguageTexts> out;
    if (const auto it = found.find(kLangEnUs); it != found.end())
        out.push_back(it->second);
    for (const auto &[language, lt] : found)
        if (language != kLangEnUs)
            out.push_back(lt);
    return out;
}

std::string TextsDiffer(const ResourceNode &root, const std::vector<LanguageTexts> &meant)
{
    std::vector<LanguageTexts> found;
    try {
        found = ReadTexts(root);
    } catch (const PeError &e) {
        return std::string("its texts cannot be read back: ") + e.what();
    }
    for (const LanguageTexts &m : meant) {
        const auto f = std::find_if(found.begin(), found.end(), [&m](const LanguageTexts &l) {
            return l.language == m.language;
        });
        for (const auto &[key, text] : m.texts) {
            std::u16string got;
            if (f != found.end())
                for (const auto &[k, t] : f->texts)
                    if (k == key)
                        got = t;
            if (got != text)
                return "its " + std::string(TextKeyName(key)) + " in language " +
                       LanguageName(m.language) + " reads back as " + Quoted(got) + ", not as " +
                       Quoted(text);
        }
    }
    return "";
}

std::string LanguageName(uint16_t id)
{
    const std::string tag = LanguageTag(id);
    return std::to_string(id) + (tag.empty() ? "" : " (" + tag + ")");
}

} // namespace stubpack
