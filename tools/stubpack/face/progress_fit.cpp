#include "progress_fit.h"

#include <vector>

namespace stubpack {

namespace {

constexpr unsigned kBaseUnitPixels = 7;
constexpr unsigned kWide = 2 * kBaseUnitPixels;

struct Widths {
    uint8_t ascii[95];  // U+0020..U+007E
    uint8_t latin1[96]; // U+00A0..U+00FF
    unsigned widest;    // a character outside Latin-1 that is not East Asian wide
    unsigned wide;      // an East Asian wide one
};

// The progress text's, per dialog font, in pixels at a base unit of 7 pixels (4 dialog units).
// MS Sans Serif: of the two fonts Wine draws it with, its own (6 pixels a base unit, scaled to 7
// and rounded up) and DejaVu Sans where that is missing (7), the wider for each character. MS
// Shell Dlg: the wider of those and of what Wine maps MS Shell Dlg to for Japanese (IPAGothic,
// fixed-pitch: 6 pixels a letter at a base unit of 6, 12 a wide character) and for Vietnamese,
// scaled to 7 and rounded up.
const Widths kDialogWidths[] = {
    {{
         4, 4,  6,  9, 7, 10, 9, 3,  4,  4, 6, 9, 4,  4, 4, 6,  7,  7, 7, 7, 7, 7,  7,  7,
         7, 7,  4,  4, 9, 9,  9, 7,  13, 9, 9, 9, 10, 9, 7, 10, 10, 4, 6, 9, 7, 11, 10, 10,
         9, 10, 10, 9, 9, 10, 9, 13, 9,  9, 9, 4, 6,  4, 9, 7,  6,  7, 7, 7, 7, 7,  4,  7,
         7, 3,  3,  7, 3, 11, 7, 7,  7,  7, 5, 6, 4,  7, 7, 10, 7,  7, 6, 7, 4, 7,  9,
     },
     {
         4,  4,  7,  7,  7,  7,  4,  7, 6,  11, 5,  7,  9,  4, 11, 7, 6, 9, 4, 4, 6, 7, 7,  4,
         6,  4,  5,  7,  11, 11, 11, 7, 9,  9,  9,  9,  9,  9, 12, 9, 9, 9, 9, 9, 4, 4, 4,  4,
         10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 9, 9,  7, 7, 7, 7, 7, 7, 7, 12, 7,
         7,  7,  7,  7,  3,  5,  5,  5, 7,  7,  7,  7,  7,  7, 7,  9, 7, 7, 7, 7, 7, 7, 7,  7,
     },
     13,
     kWide},
    {{
         7, 7,  7,  10, 7,  14, 10, 7,  7,  7, 9, 11, 7,  7, 7,  7,  7,  7, 7, 7, 7, 7,  7,  7,
         7, 7,  7,  7,  10, 10, 10, 7,  13, 9, 9, 9,  10, 9, 7,  10, 10, 7, 7, 9, 7, 11, 10, 10,
         9, 10, 10, 9,  9,  10, 9,  13, 9,  9, 9, 7,  7,  7, 10, 7,  7,  9, 7, 7, 9, 9,  7,  9,
         9, 7,  7,  7,  7,  11, 9,  7,  7,  9, 7, 7,  7,  9, 7,  10, 7,  7, 7, 7, 7, 7,  11,
     },
     {
         7,  7,  14, 14, 7,  14, 7,  14, 14, 13, 7,  9,  14, 7, 12, 7,  14, 14, 7, 7, 14, 14, 14, 7,
         7,  7,  7,  9,  13, 13, 13, 7,  9,  9,  9,  9,  9,  9, 12, 9,  9,  9,  9, 9, 7,  7,  7,  7,
         10, 10, 10, 10, 10, 10, 10, 14, 10, 10, 10, 10, 10, 9, 9,  7,  9,  9,  9, 9, 9,  9,  12, 7,
         9,  9,  9,  9,  7,  7,  7,  7,  7,  9,  7,  7,  7,  7, 7,  14, 7,  9,  9, 9, 9,  7,  7,  7,
     },
     14,
     kWide},
};

// The window title's, in pixels, in the caption font Wine draws with: Tahoma bold 8 pt, and for
// a language that takes MS Shell Dlg the wider of that and of the Japanese caption font
// (IPAGothic: 7 a letter, 13 a wide character). Windows' own caption fonts differ by version and
// theme; TitleWidth adds a fifth for the wider of them.
const Widths kCaptionWidths[] = {
    {{
         3, 3, 6, 9, 7, 14, 9, 4,  5,  5, 8, 9, 3, 5, 3, 6,  7, 7, 7, 7, 7, 7,  7, 7,
         7, 7, 4, 4, 9, 9,  9, 6,  11, 8, 8, 8, 8, 7, 6, 8,  9, 6, 6, 8, 6, 10, 9, 9,
         7, 9, 8, 7, 7, 8,  7, 11, 8,  8, 8, 5, 6, 5, 9, 7,  6, 7, 7, 6, 8, 7,  4, 8,
         8, 4, 4, 7, 4, 10, 7, 7,  7,  8, 5, 6, 5, 8, 6, 10, 7, 6, 6, 7, 7, 7,  9,
     },
     {
         3, 3, 7, 7, 7,  7,  7,  7, 5, 11, 6, 8, 9, 5, 10, 11, 6, 9, 6, 5, 6, 8, 8,  3,
         6, 6, 5, 8, 12, 13, 12, 7, 8, 8,  8, 8, 8, 8, 11, 8,  7, 7, 7, 7, 6, 6, 6,  6,
         8, 9, 9, 9, 9,  9,  9,  9, 9, 8,  8, 8, 8, 8, 7,  7,  7, 7, 7, 7, 7, 7, 11, 6,
         7, 7, 7, 7, 4,  4,  3,  3, 7, 7,  7, 7, 7, 7, 7,  8,  7, 8, 8, 8, 8, 6, 7,  6,
     },
     14,
     11},
    {{
         7, 7, 7, 9, 7, 14, 9, 7,  7,  7, 8, 9, 7, 7, 7, 7,  7, 7, 7, 7, 7, 7,  7, 7,
         7, 7, 7, 7, 9, 9,  9, 7,  11, 8, 8, 8, 8, 7, 7, 8,  9, 7, 7, 8, 7, 10, 9, 9,
         7, 9, 8, 7, 7, 8,  7, 11, 8,  8, 8, 7, 7, 7, 9, 7,  7, 7, 7, 7, 8, 7,  7, 8,
         8, 7, 7, 7, 7, 10, 7, 7,  7,  8, 7, 7, 7, 8, 7, 10, 7, 7, 7, 7, 7, 7,  9,
     },
     {
         7, 7, 13, 13, 7,  13, 7,  13, 13, 11, 7, 8, 13, 7, 10, 11, 13, 13, 7, 7, 13, 13, 13, 7,
         7, 7, 7,  8,  12, 13, 12, 7,  8,  8,  8, 8, 8,  8, 11, 8,  7,  7,  7, 7, 7,  7,  7,  7,
         8, 9, 9,  9,  9,  9,  9,  13, 9,  8,  8, 8, 8,  8, 7,  7,  7,  7,  7, 7, 7,  7,  11, 7,
         7, 7, 7,  7,  7,  7,  7,  7,  7,  7,  7, 7, 7,  7, 7,  13, 7,  8,  8, 8, 8,  7,  7,  7,
     },
     14,
     13},
};

// The East Asian wide and full-width ranges (Hangul Jamo, CJK, Hangul syllables, compatibility
// ideographs and forms, full-width forms), and surrogates, which stand for the ideographs beyond.
bool IsWide(char16_t c)
{
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xd800 && c <= 0xdfff) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) ||
           (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6);
}

unsigned Width(const Widths &w, char16_t c)
{
    if (c >= 0x20 && c <= 0x7e)
        return w.ascii[c - 0x20];
    if (c >= 0xa0 && c <= 0xff)
        return w.latin1[c - 0xa0];
    return IsWide(c) ? w.wide : w.widest;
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
        const uint64_t w =
            uint64_t(Width(kDialogWidths[int(font)], c)) * 11; // a tenth more, in tenths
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
        FitParagraph(text.substr(start,
                                 end == std::u16string::npos ? std::u16string::npos : end - start),
                     capacity, font, fit);
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    return fit;
}

unsigned TitleWidth(const std::u16string &title, DialogFont font)
{
    // Pixels with a fifth more, in dialog units at the narrowest base unit a window has here (6
    // pixels, MS Sans Serif 8 pt at 96 DPI): pixels * 6/5 * 4/6, rounded up.
    uint64_t pixels = 0;
    for (char16_t c : title)
        pixels += Width(kCaptionWidths[int(font)], c);
    return unsigned((pixels * 4 + 4) / 5);
}

} // namespace stubpack
