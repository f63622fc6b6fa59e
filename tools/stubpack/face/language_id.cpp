#include "language_id.h"

#include <cerrno>
#include <cstdlib>

namespace stubpack {

namespace {

struct Language {
    const char *tag;
    uint16_t id;
};

// Windows' own IDs for the languages it ships a user interface in, and a few regions of them.
const Language kLanguages[] = {
    {"ar-SA", 0x0401}, {"bg-BG", 0x0402}, {"ca-ES", 0x0403}, {"zh-TW", 0x0404}, {"cs-CZ", 0x0405},
    {"da-DK", 0x0406}, {"de-DE", 0x0407}, {"el-GR", 0x0408}, {"en-US", 0x0409}, {"fi-FI", 0x040b},
    {"fr-FR", 0x040c}, {"he-IL", 0x040d}, {"hu-HU", 0x040e}, {"is-IS", 0x040f}, {"it-IT", 0x0410},
    {"ja-JP", 0x0411}, {"ko-KR", 0x0412}, {"nl-NL", 0x0413}, {"nb-NO", 0x0414}, {"pl-PL", 0x0415},
    {"pt-BR", 0x0416}, {"ro-RO", 0x0418}, {"ru-RU", 0x0419}, {"hr-HR", 0x041a}, {"sk-SK", 0x041b},
    {"sq-AL", 0x041c}, {"sv-SE", 0x041d}, {"th-TH", 0x041e}, {"tr-TR", 0x041f}, {"ur-PK", 0x0420},
    {"id-ID", 0x0421}, {"uk-UA", 0x0422}, {"be-BY", 0x0423}, {"sl-SI", 0x0424}, {"et-EE", 0x0425},
    {"lv-LV", 0x0426}, {"lt-LT", 0x0427}, {"fa-IR", 0x0429}, {"vi-VN", 0x042a}, {"hy-AM", 0x042b},
    {"eu-ES", 0x042d}, {"mk-MK", 0x042f}, {"af-ZA", 0x0436}, {"ka-GE", 0x0437}, {"hi-IN", 0x0439},
    {"ms-MY", 0x043e}, {"kk-KZ", 0x043f}, {"sw-KE", 0x0441}, {"gl-ES", 0x0456}, {"zh-CN", 0x0804},
    {"de-CH", 0x0807}, {"en-GB", 0x0809}, {"es-MX", 0x080a}, {"fr-BE", 0x080c}, {"it-CH", 0x0810},
    {"nl-BE", 0x0813}, {"nn-NO", 0x0814}, {"pt-PT", 0x0816}, {"zh-HK", 0x0c04}, {"de-AT", 0x0c07},
    {"en-AU", 0x0c09}, {"es-ES", 0x0c0a}, {"fr-CA", 0x0c0c}, {"en-CA", 0x1009}, {"fr-CH", 0x100c},
    {"en-IE", 0x1809}, {"sr-Latn-RS", 0x241a}, {"sr-Cyrl-RS", 0x281a}, {"es-419", 0x580a},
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

std::optional<uint16_t> ParseLanguage(const std::string &text)
{
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        char *end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(text.c_str(), &end, text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 16 : 10);
        if (errno || *end || v > 0xffff || (v & 0x3ff) == 0)
            return std::nullopt;
        return uint16_t(v);
    }
    for (const Language &l : kLanguages)
        if (SameTag(text, l.tag))
            return l.id;
    return std::nullopt;
}

std::string LanguageTag(uint16_t id)
{
    for (const Language &l : kLanguages)
        if (l.id == id)
            return l.tag;
    return "";
}

} // namespace stubpack
