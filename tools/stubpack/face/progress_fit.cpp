#include "progress_fit.h"

#include <vector>

namespace stubpack {

namespace {

// Pixels at a base unit of 7 pixels (4 dialog units), U+0020..U+007E and U+00A0..U+00FF: of the
// two fonts Wine draws MS Sans Serif 8 pt with, its own (6 pixels a base unit, scaled to 7 and
// rounded up) and DejaVu Sans where that is missing (7), the wider for each character.
const uint8_t kAsciiWidths[95] = {
    4, 4, 6, 9, 7, 10, 9, 3, 4, 4, 6, 9, 4, 4, 4, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 4, 4, 9, 9, 9, 7, 13, 9, 9, 9, 10, 9, 7, 10, 10, 4, 6, 9, 7, 11, 10, 10,
    9, 10, 10, 9, 9, 10, 9, 13, 9, 9, 9, 4, 6, 4, 9, 7, 6, 7, 7, 7, 7, 7, 4, 7,
    7, 3, 3, 7, 3, 11, 7, 7, 7, 7, 5, 6, 4, 7, 7, 10, 7, 7, 6, 7, 4, 7, 9,
};
const uint8_t kLatin1Widths[96] = {
    4, 4, 7, 7, 7, 7, 4, 7, 6, 11, 5, 7, 9, 4, 11, 7, 6, 9, 4, 4, 6, 7, 7, 4,
    6, 4, 5, 7, 11, 11, 11, 7, 9, 9, 9, 9, 9, 9, 12, 9, 9, 9, 9, 9, 4, 4, 4, 4,
    10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 9, 9, 7, 7, 7, 7, 7, 7, 7, 12, 7,
    7, 7, 7, 7, 3, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 9, 7, 7, 7, 7, 7, 7, 7, 7,
};
constexpr unsigned kBaseUnitPixels = 7;
constexpr unsigned kWidestLetter = 13;
constexpr unsigned kWide = 2 * kBaseUnitPixels;

// The East Asian wide and full-width ranges (Hangul Jamo, CJK, Hangul syllables, compatibility
// ideographs and forms, full-width forms), and surrogates, which stand for the ideographs beyond.
bool IsWide(char16_t c)
{
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xd800 && c <= 0xdfff) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) ||
           (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6);
}

unsigned Width(char16_t c, DialogFont font)
{
    (void)font;
    if (c >= 0x20 && c <= 0x7e)
        return kAsciiWidths[c - 0x20];
    if (c >= 0xa0 && c <= 0xff)
        return kLatin1Widths[c - 0xa0];
    return IsWide(c) ? kWide : kWidestLetter;
}

// Lines of one paragraph (no line feed in it), greedy as the control fills them.
void FitParagraph(const std::u16string &p, uint64_t capacity, DialogFont font, TextFit &fit)
{
    // Tokens: words, each with the spaces before it; a wide character is a word of its own.
    struct Token {
        uint64_t spaces = 0, width = 0;
        std::u16string text;
    };
    std::vector<Token> tokens;
    uint64_t spaces = 0;
    bool inWord = false;
    for (char16_t c : p) {
        const uint64_t w = uint64_t(Width(c, font)) * 11; // a tenth more, in tenths of a pixel
        if (c == u' ') {
            spaces += w;
            inWord = false;
        } else if (IsWide(c) || !inWord) {
            tokens.push_back({spaces, w, std::u16string(1, c)});
            spaces = 0;
            inWord = !IsWide(c);
        } else {
            tokens.back().width += w;
            tokens.back().text += c;
        }
    }
    unsigned lines = 1;
    uint64_t used = 0;
    bool empty = true;
    for (const Token &t : tokens) {
        if (t.width > capacity && fit.tooWide.empty())
            fit.tooWide = t.text;
        if (!empty && used + t.spaces + t.width > capacity) {
            ++lines;
            used = t.width;
        } else {
            used += (empty ? 0 : t.spaces) + t.width;
        }
        empty = false;
    }
    fit.lines += lines;
}

} // namespace

TextFit FitText(const std::u16string &text, unsigned width, DialogFont font)
{
    // Capacity in tenths of a pixel: 4 dialog units are one base unit.
    const uint64_t capacity = uint64_t(width) * kBaseUnitPixels * 10 / 4;
    TextFit fit;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u'\n', start);
        FitParagraph(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start),
                     capacity, font, fit);
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    return fit;
}

unsigned TitleWidth(const std::u16string &title)
{
    // Pixels at the base unit of 7, in thirds, then dialog units (4 a base unit), rounded up.
    uint64_t thirds = 0;
    for (char16_t c : title)
        thirds += uint64_t(Width(c, DialogFont::MsSansSerif)) * 4;
    return unsigned((thirds * 4 + 3 * kBaseUnitPixels - 1) / (3 * kBaseUnitPixels));
}

} // namespace stubpack
