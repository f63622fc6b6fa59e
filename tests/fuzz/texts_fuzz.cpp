// Arbitrary bytes as the texts files of `stubpack --texts`, up to three split at NUL bytes.
// ParseTextsFile must refuse with ResourceInputError or give texts that ApplyTexts puts into a
// template (or refuses: a progress text the window cannot show, two files of one language); what
// it puts there must read back (ReadTexts, what --inspect shows and Windows loads) as the files
// gave it, in each file's language, with the English texts (the template's, or the English
// file's) for the keys a translation leaves out.
#include <cstdint>
#include <string>
#include <vector>

#include "dialog_template.h"
#include "errors.h"
#include "fuzz_check.h"
#include "resource_tree.h"
#include "texts_resource.h"

using namespace stubpack;

namespace {

// The stub template's string table and progress window as its resource script lays them out
// (res/stub.rc), with shorter texts.
const std::u16string kTemplateTexts[] = {
    u"Quorvane %1 Setup",          u"Corrupt.",    u"No folder:\n%1", u"No file:\n%1",
    u"Preparing the Setup Wizard", u"Please wait."};

ResourceNode Template()
{
    ResourceNode root;
    std::vector<uint8_t> block;
    const std::u16string *at[16] = {};
    at[1] = &kTemplateTexts[0];
    at[2] = &kTemplateTexts[1];
    at[3] = &kTemplateTexts[2];
    at[5] = &kTemplateTexts[3];
    for (const std::u16string *s : at) {
        const std::u16string text = s ? *s : u"";
        block.push_back(uint8_t(text.size()));
        block.push_back(uint8_t(text.size() >> 8));
        for (char16_t c : text) {
            block.push_back(uint8_t(c));
            block.push_back(uint8_t(c >> 8));
        }
    }
    PutResource(root, kRtString, 1, kLangEnUs, block);
    DialogTemplate d;
    d.style = 0x80c008c0; // WS_POPUP | WS_CAPTION | DS_CENTER | DS_MODALFRAME | DS_SETFONT
    d.cx = 186;
    d.cy = 54;
    d.title = kTemplateTexts[4];
    d.pointSize = 8;
    d.typeface = u"MS Sans Serif";
    DialogItem text;
    text.style = 0x50020001; // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER
    text.x = 7;
    text.y = 19;
    text.cx = 172;
    text.cy = 16;
    text.id = 0xffff;
    text.windowClass = DialogName{true, kStaticClassOrdinal, {}};
    text.title = DialogName{false, 0, kTemplateTexts[5]};
    d.items.push_back(text);
    PutResource(root, kRtDialog, 1, kLangEnUs, BuildDialog(d));
    return root;
}

} // namespace

// The languages a file writes, as a setup shows them: those other than English that it adds to a
// fresh template, or English when it adds none.
std::vector<uint16_t> LanguagesOf(const TextsFile &file, const ResourceNode &templ)
{
    ResourceNode alone = templ;
    ApplyTexts(alone, {file});
    std::vector<uint16_t> languages;
    for (const LanguageTexts &lt : ReadTexts(alone))
        if (lt.language != kLangEnUs)
            languages.push_back(lt.language);
    if (languages.empty())
        languages.push_back(kLangEnUs);
    return languages;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ResourceNode templ = Template();
    // Up to three files, split at NUL bytes (which no text may hold): the English one and
    // translations, or two of one language, which ApplyTexts refuses.
    std::vector<TextsFile> files;
    std::vector<std::vector<uint16_t>> languages;
    for (size_t start = 0; start <= size && files.size() < 3;) {
        size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        try {
            files.push_back(ParseTextsFile(std::vector<uint8_t>(data + start, data + end),
                                           "fuzz" + std::to_string(files.size()) + ".texts"));
            languages.push_back(LanguagesOf(files.back(), templ));
        } catch (const ResourceInputError &) {
            return 0;
        }
        FUZZ_CHECK(!files.back().texts.empty());
        FUZZ_CHECK(files.back().texts.size() == files.back().lines.size());
        start = end + 1;
    }
    ResourceNode root = templ;
    try {
        ApplyTexts(root, files);
    } catch (const ResourceInputError &) {
        return 0;
    }
    const std::vector<LanguageTexts> shown = ReadTexts(root);
    auto find = [&](uint16_t language) -> const LanguageTexts * {
        for (const LanguageTexts &lt : shown)
            if (lt.language == language)
                return &lt;
        return nullptr;
    };
    // What each language must show: the template's texts, those of the English file over them,
    // and a translation's own over those.
    std::vector<std::u16string> english(std::begin(kTemplateTexts), std::end(kTemplateTexts));
    for (size_t i = 0; i < files.size(); ++i)
        if (languages[i] == std::vector<uint16_t>{kLangEnUs})
            for (const auto &[key, text] : files[i].texts)
                english[size_t(key)] = text;
    std::vector<std::pair<uint16_t, const TextsFile *>> expect = {{kLangEnUs, nullptr}};
    for (size_t i = 0; i < files.size(); ++i)
        if (languages[i] != std::vector<uint16_t>{kLangEnUs})
            for (const uint16_t language : languages[i])
                expect.emplace_back(language, &files[i]);
    for (const auto &[language, f] : expect) {
        std::vector<std::u16string> expected = english;
        // A translation has a string table of its own when it gives one of its texts, a
        // progress window when it gives one of that; elsewhere the English ones show.
        bool givesTable = false, givesWindow = false;
        if (f)
            for (const auto &[key, text] : f->texts) {
                expected[size_t(key)] = text;
                (key >= TextKey::ProgressTitle ? givesWindow : givesTable) = true;
            }
        const LanguageTexts *lt = find(language);
        FUZZ_CHECK(lt != nullptr);
        for (int k = 0; k <= int(TextKey::ProgressText); ++k) {
            bool found = false;
            for (const auto &[key, text] : lt->texts)
                if (key == TextKey(k)) {
                    FUZZ_CHECK(text == expected[size_t(k)]);
                    found = true;
                }
            const bool own = k >= int(TextKey::ProgressTitle) ? givesWindow : givesTable;
            FUZZ_CHECK(found == (!f || own));
        }
    }
    return 0;
}
