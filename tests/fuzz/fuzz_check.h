// What the face's fuzz targets share: a round-trip check that ends the run, as libFuzzer wants a
// finding reported, with what went wrong.
#ifndef STUB_TESTS_FUZZ_FUZZ_CHECK_H
#define STUB_TESTS_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: round trip broken: %s\n", __FILE__, __LINE__,             \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
