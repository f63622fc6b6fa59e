#include "language_id.h"

#include <cerrno>
#include <cstdlib>

namespace stubpack {

namespace {

// Windows' own IDs for the languages it ships a user interface in, and a few regions of them.
// clang-format off
const std::vector<LanguageEntry> kLanguages = {
    {"ar-SA", {0x0401}}, {"bg-BG", {0x0402}}, {"ca-ES", {0x0403}}, {"zh-TW", {0x0404}},
    {"cs-CZ", {0x0405}}, {"da-DK", {0x0406}}, {"de-DE", {0x0407}}, {"el-GR", {0x0408}},
    {"en-US", {0x0409}}, {"fi-FI", {0x040b}}, {"fr-FR", {0x040c}}, {"he-IL", {0x040d}},
    {"hu-HU", {0x040e}}, {"is-IS", {0x040f}}, {"it-IT", {0x0410}}, {"ja-JP", {0x0411}},
    {"ko-KR", {0x0412}}, {"nl-NL", {0x0413}}, {"nb-NO", {0x0414}}, {"pl-PL", {0x0415}},
    {"pt-BR", {0x0416}}, {"ro-RO", {0x0418}}, {"ru-RU", {0x0419}}, {"hr-HR", {0x041a}},
    {"sk-SK", {0x041b}}, {"sq-AL", {0x041c}}, {"sv-SE", {0x041d}}, {"th-TH", {0x041e}},
    {"tr-TR", {0x041f}}, {"ur-PK", {0x0420}}, {"id-ID", {0x0421}}, {"uk-UA", {0x0422}},
    {"be-BY", {0x0423}}, {"sl-SI", {0x0424}}, {"et-EE", {0x0425}}, {"lv-LV", {0x0426}},
    {"lt-LT", {0x0427}}, {"fa-IR", {0x0429}}, {"vi-VN", {0x042a}}, {"hy-AM", {0x042b}},
    {"eu-ES", {0x042d}}, {"mk-MK", {0x042f}}, {"af-ZA", {0x0436}}, {"ka-GE", {0x0437}},
    {"hi-IN", {0x0439}}, {"ms-MY", {0x043e}}, {"kk-KZ", {0x043f}}, {"sw-KE", {0x0441}},
    {"gl-ES", {0x0456}}, {"zh-CN", {0x0804}}, {"de-CH", {0x0807}}, {"en-GB", {0x0809}},
    {"es-MX", {0x080a}}, {"fr-BE", {0x080c}}, {"it-CH", {0x0810}}, {"nl-BE", {0x0813}},
    {"nn-NO", {0x0814}}, {"pt-PT", {0x0816}}, {"zh-HK", {0x0c04}}, {"de-AT", {0x0c07}},
    {"en-AU", {0x0c09}}, {"es-ES", {0x0c0a}}, {"fr-CA", {0x0c0c}}, {"zh-SG", {0x1004}},
    {"en-CA", {0x1009}}, {"fr-CH", {0x100c}}, {"hr-BA", {0x101a}}, {"zh-MO", {0x1404}},
    {"en-IE", {0x1809}}, {"sr-Latn-RS", {0x241a}}, {"sr-Cyrl-RS", {0x281a}}, {"es-419", {0x580a}},
    // A language alone: the primary language with the neutral sublanguage, which every region
    // of it falls back to.
    {"af", {0x0036}}, {"ar", {0x0001}}, {"be", {0x0023}}, {"bg", {0x0002}}, {"ca", {0x0003}},
    {"cs", {0x0005}}, {"da", {0x0006}}, {"de", {0x0007}}, {"el", {0x0008}}, {"en", {0x0009}},
    {"es", {0x000a}}, {"et", {0x0025}}, {"eu", {0x002d}}, {"fa", {0x0029}}, {"fi", {0x000b}},
    {"fr", {0x000c}}, {"gl", {0x0056}}, {"he", {0x000d}}, {"hi", {0x0039}}, {"hu", {0x000e}},
    {"hy", {0x002b}}, {"id", {0x0021}}, {"is", {0x000f}}, {"it", {0x0010}}, {"ja", {0x0011}},
    {"ka", {0x0037}}, {"kk", {0x003f}}, {"ko", {0x0012}}, {"lt", {0x0027}}, {"lv", {0x0026}},
    {"mk", {0x002f}}, {"ms", {0x003e}}, {"nl", {0x0013}}, {"no", {0x0014}}, {"pl", {0x0015}},
    {"pt", {0x0016}}, {"ro", {0x0018}}, {"ru", {0x0019}}, {"sk", {0x001b}}, {"sl", {0x0024}},
    {"sq", {0x001c}}, {"sv", {0x001d}}, {"sw", {0x0041}}, {"th", {0x001e}}, {"tr", {0x001f}},
    {"uk", {0x0022}}, {"ur", {0x0020}}, {"vi", {0x002a}},
    // A language alone whose neutral ID other languages or scripts fall back to as well: each of
    // its regions.
    {"zh-Hans", {0x0804, 0x1004}}, {"zh-Hant", {0x0404, 0x0c04, 0x1404}},
    {"hr", {0x041a, 0x101a}}, {"nb", {0x0414}}, {"nn", {0x0814}},
};
// clang-format on

// Tags that name no one language: what to write instead.
const struct {
    const char *tag;
    const char *why;
} kAmbiguous[] = {
    {"zh", "zh names two scripts: give zh-Hans (Simplified Chinese, shown to zh-CN and zh-SG) or "
           "zh-Hant (Traditional Chinese, shown to zh-TW, zh-HK and zh-MO)"},
    {"sr", "sr names two scripts: give sr-Latn-RS or sr-Cyrl-RS"},
};

bool SameTag(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i] == '_' ? '-' : a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

} // namespace

LanguageChoice ParseLanguage(const std::string &text)
{
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        char *end = nullptr;
        errno = 0;
        const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
        const unsigned long v = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
        if (errno || *end || v > 0xffff || (v & 0x3ff) == 0)
            return {};
        return {{uint16_t(v)}, ""};
    }
    for (const LanguageEntry &l : kLanguages)
        if (SameTag(text, l.tag))
            return {l.ids, ""};
    for (const auto &a : kAmbiguous)
        if (SameTag(text, a.tag))
            return {{}, a.why};
    return {};
}

std::string LanguageTag(uint16_t id)
{
    for (const LanguageEntry &l : kLanguages)
        if (l.ids.size() == 1 && l.ids[0] == id)
            return l.tag;
    return "";
}

const std::vector<LanguageEntry> &Languages()
{
    return kLanguages;
}

} // namespace stubpack
