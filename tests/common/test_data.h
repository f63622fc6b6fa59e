// Test data that the stub's tests and the packer's share: noise from a seed, and bytes joined.
#ifndef STUB_TESTS_COMMON_TEST_DATA_H
#define STUB_TESTS_COMMON_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testdata {

// The same bytes for the same seed on every machine: mt19937's sequence is the standard's.
inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(size);
    for (auto &b : v)
        b = uint8_t(gen());
    return v;
}

// `a` followed by `b`.
inline std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace testdata

#endif
