// Little-endian fields in bytes and the arithmetic around them; internal to the library. Callers
// check bounds first (Fits, or the payload header's size), so the accessors don't.
#ifndef STUBPACK_BYTES_H
#define STUBPACK_BYTES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace stubpack {

inline uint16_t Le16(const std::vector<uint8_t> &f, size_t at)
{
    return uint16_t(f[at] | f[at + 1] << 8);
}

inline uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t Le32(const std::vector<uint8_t> &f, size_t at)
{
    return Le32(&f[at]);
}

inline void Put16(std::vector<uint8_t> &f, size_t at, uint16_t v)
{
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

inline void Put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Whether `size` bytes at `at` lie inside f, without overflow.
inline bool Fits(const std::vector<uint8_t> &f, uint64_t at, uint64_t size)
{
    return at <= f.size() && size <= f.size() - at;
}

inline uint64_t AlignUp(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

inline std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

} // namespace stubpack

#endif
