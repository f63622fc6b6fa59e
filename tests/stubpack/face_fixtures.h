// Small .ico files built byte by byte for the face tests: bitmap and PNG frames, and a file of
// them laid out behind its directory. Not images anyone would look at: enough for every reader.
#ifndef STUBPACK_FACE_FIXTURES_H
#define STUBPACK_FACE_FIXTURES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.h"

namespace facefixtures {

using stubpack::Put16;
using stubpack::Put32;

// A bitmap frame of size x size pixels at `bits` per pixel: its 40-byte header, the palette (for
// 8 bits or fewer), the image and the 1-bit mask, each row 32-bit aligned.
inline std::vector<uint8_t> Bitmap(int size, uint16_t bits)
{
    auto row = [size](int depth) { return size_t((size * depth + 31) / 32 * 4); };
    const size_t palette = bits <= 8 ? size_t(4) << bits : 0;
    std::vector<uint8_t> b(40 + palette + (row(bits) + row(1)) * size_t(size), 0x11);
    Put32(b, 0, 40);
    Put32(b, 4, uint32_t(size));
    Put32(b, 8, uint32_t(size * 2));
    Put16(b, 12, 1);
    Put16(b, 14, bits);
    std::fill(b.begin() + 16, b.begin() + 40, 0); // no compression, sizes and colour counts 0
    return b;
}

inline uint32_t Crc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

inline void PutBig32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 3; i >= 0; --i)
        v.push_back(uint8_t(x >> (8 * i)));
}

inline void Chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data)
{
    PutBig32(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBig32(png, Crc32(&png[start], png.size() - start));
}

// A PNG frame of size x size pixels, a file any PNG reader takes: IHDR, a one-colour palette for
// colour type 3, one IDAT of stored (uncompressed) deflate blocks, IEND. By default grey-blue RGBA
// at 8 bits a channel; other colour types and depths give rows of as many bytes, all 0x40.
inline std::vector<uint8_t> Png(uint32_t size, uint8_t colourType = 6, uint8_t depth = 8)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    PutBig32(ihdr, size);
    PutBig32(ihdr, size);
    ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    if (colourType == 3)
        Chunk(png, "PLTE", {0x40, 0x60, 0xc0});
    static const unsigned channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const size_t rowBytes = (size_t(size) * channels[colourType % 7] * depth + 7) / 8;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < size; ++y) {
        raw.push_back(0); // no filter
        if (colourType == 6 && depth == 8)
            for (uint32_t x = 0; x < size; ++x)
                raw.insert(raw.end(), {0x40, 0x60, 0xc0, 0xff});
        else
            raw.insert(raw.end(), rowBytes, 0x40);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size();) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
    }
    uint32_t a = 1, b = 0; // Adler-32
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(z, b << 16 | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

struct Frame {
    uint8_t size;          // 0 for 256
    uint16_t planes, bits; // as the directory gives them
    std::vector<uint8_t> image;
};

// An .ico file of the frames, laid out one after the other behind the directory.
inline std::vector<uint8_t> Ico(const std::vector<Frame> &frames)
{
    std::vector<uint8_t> f(6 + 16 * frames.size(), 0);
    Put16(f, 2, 1);
    Put16(f, 4, uint16_t(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        const size_t e = 6 + 16 * i;
        f[e] = f[e + 1] = frames[i].size;
        Put16(f, e + 4, frames[i].planes);
        Put16(f, e + 6, frames[i].bits);
        Put32(f, e + 8, uint32_t(frames[i].image.size()));
        Put32(f, e + 12, uint32_t(f.size()));
        f.insert(f.end(), frames[i].image.begin(), frames[i].image.end());
    }
    return f;
}

// 16x16 at 4 bits, 32x32 at 32 bits with planes and depth left 0, 256x256 as PNG.
inline std::vector<uint8_t> ThreeFrames()
{
    return Ico({{16, 1, 4, Bitmap(16, 4)}, {32, 0, 0, Bitmap(32, 32)}, {0, 0, 0, Png(256)}});
}

// The smallest Windows program the PE reader takes: headers and one section of zeros, no imports
// and no resources; PE32+ (x86-64) when `plus`, else PE32 (i386).
inline std::vector<uint8_t> MinimalProgram(bool plus)
{
    std::vector<uint8_t> f(0x400, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3c, 0x40);
    f[0x40] = 'P';
    f[0x41] = 'E';
    const size_t coff = 0x44, opt = coff + 20;
    const uint16_t optSize = plus ? 240 : 224;
    Put16(f, coff, plus ? 0x8664 : 0x014c);
    Put16(f, coff + 2, 1); // one section
    Put16(f, coff + 16, optSize);
    Put16(f, coff + 18, plus ? 0x0022 : 0x0102); // executable (large address aware or 32-bit)
    Put16(f, opt, plus ? 0x20b : 0x10b);
    Put32(f, opt + 16, 0x1000); // entry point
    Put32(f, opt + 20, 0x1000); // base of code
    if (plus)
        Put32(f, opt + 28, 0x1); // ImageBase 0x140000000: its high half
    else
        Put32(f, opt + 28, 0x400000);
    if (plus)
        Put32(f, opt + 24, 0x40000000);
    Put32(f, opt + 32, 0x1000);            // section alignment (both forms from here on alike ...)
    Put32(f, opt + 36, 0x200);             // file alignment
    Put16(f, opt + 40, 6);                 // OS version 6.0
    Put16(f, opt + 48, 6);                 // subsystem version 6.0
    Put32(f, opt + 56, 0x2000);            // size of image
    Put32(f, opt + 60, 0x200);             // size of headers
    Put16(f, opt + 68, 2);                 // GUI (... up to the stack sizes, 4 or 8 bytes each)
    Put32(f, opt + optSize - 128 - 4, 16); // NumberOfRvaAndSizes
    const size_t section = opt + optSize;
    const char name[] = ".text";
    std::copy(name, name + 5, f.begin() + long(section));
    Put32(f, section + 8, 0x200); // virtual size
    Put32(f, section + 12, 0x1000);
    Put32(f, section + 16, 0x200); // raw size
    Put32(f, section + 20, 0x200); // raw offset
    Put32(f, section + 36, 0x60000020);
    return f;
}

} // namespace facefixtures

#endif
