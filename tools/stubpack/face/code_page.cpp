#include "code_page.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace stubpack {

namespace {

struct LocaleCodePage {
    uint16_t language;
    uint16_t codePage;
};

struct CodePageRanges {
    uint16_t codePage;
    const char *ranges;
};

#include "code_pages.inc"

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// "0000-007f 00a5 ..." read once into sorted ranges, per code page.
const std::map<uint16_t, Ranges> &Table()
{
    static const std::map<uint16_t, Ranges> table = [] {
        std::map<uint16_t, Ranges> t;
        for (const CodePageRanges &c : kCodePageRanges) {
            Ranges &r = t[c.codePage];
            for (const char *p = c.ranges; *p;) {
                char *end = nullptr;
                const char32_t first = char32_t(std::strtoul(p, &end, 16));
                if (end == p) {
                    ++p; // a blank or a line break
                    continue;
                }
                char32_t last = first;
                p = end;
                if (*p == '-') {
                    last = char32_t(std::strtoul(p + 1, &end, 16));
                    p = end;
                }
                r.emplace_back(first, last);
            }
        }
        return t;
    }();
    return table;
}

} // namespace

std::optional<uint16_t> AnsiCodePage(uint16_t language)
{
    auto find = [](uint16_t id) -> std::optional<uint16_t> {
        const auto it =
            std::lower_bound(std::begin(kLocaleCodePages), std::end(kLocaleCodePages), id,
                             [](const LocaleCodePage &l, uint16_t v) { return l.language < v; });
        if (it != std::end(kLocaleCodePages) && it->language == id)
            return it->codePage;
        return std::nullopt;
    };
    if (const auto cp = find(language))
        return cp;
    return find(uint16_t((language & 0x3ff) | 0x0400)); // SUBLANG_DEFAULT
}

bool CodePageHolds(uint16_t codePage, char32_t c)
{
    if (codePage == 0)
        return c < 0x80;
    const auto it = Table().find(codePage);
    if (it == Table().end())
        return c < 0x80;
    const Ranges &r = it->second;
    const auto at = std::upper_bound(r.begin(), r.end(), c,
                                     [](char32_t v, const std::pair<char32_t, char32_t> &range) {
                                         return v < range.first;
                                     });
    return at != r.begin() && c <= std::prev(at)->second;
}

size_t FirstNotHeld(uint16_t codePage, const std::u16string &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xd800 && c <= 0xdfff)
            return i; // beyond the BMP, or a lone surrogate: no code page holds it
        if (!CodePageHolds(codePage, c))
            return i;
    }
    return std::u16string::npos;
}

bool NeedsShellFont(uint16_t codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
           codePage == 1258;
}

} // namespace stubpack
