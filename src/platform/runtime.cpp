// Target build only: the C library routines that the runtime-less link still needs (liblzma and the
// compiler's own struct copies call them). Memory comes from the local heap like everything else.
//
// GCC recognises the loops below as memset/memcpy patterns and would turn them back into calls to
// the very functions they implement; the attribute keeps them loops.
#include "win32.h"

#define STUB_RUNTIME __attribute__((used, optimize("no-tree-loop-distribute-patterns")))

extern "C" {

STUB_RUNTIME void *memset(void *dest, int value, size_t count)
{
    unsigned char *d = static_cast<unsigned char *>(dest);
    while (count--)
        *d++ = static_cast<unsigned char>(value);
    return dest;
}

// liblzma's decoder calls memcpy for every match that does not overlap itself (millions per
// payload, mostly short) and once per call for the output, so it copies words, four at a time;
// x86 reads and writes them at any alignment.
STUB_RUNTIME void *memcpy(void *dest, const void *src, size_t count)
{
    typedef unsigned int __attribute__((may_alias, aligned(1))) Word;
    unsigned char *d = static_cast<unsigned char *>(dest);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    for (; count >= 4 * sizeof(Word); count -= 4 * sizeof(Word)) {
        const Word a = reinterpret_cast<const Word *>(s)[0];
        const Word b = reinterpret_cast<const Word *>(s)[1];
        const Word c = reinterpret_cast<const Word *>(s)[2];
        const Word e = reinterpret_cast<const Word *>(s)[3];
        reinterpret_cast<Word *>(d)[0] = a;
        reinterpret_cast<Word *>(d)[1] = b;
        reinterpret_cast<Word *>(d)[2] = c;
        reinterpret_cast<Word *>(d)[3] = e;
        s += 4 * sizeof(Word);
        d += 4 * sizeof(Word);
    }
    for (; count >= sizeof(Word); count -= sizeof(Word)) {
        *reinterpret_cast<Word *>(d) = *reinterpret_cast<const Word *>(s);
        s += sizeof(Word);
        d += sizeof(Word);
    }
    while (count--)
        *d++ = *s++;
    return dest;
}

STUB_RUNTIME void *memmove(void *dest, const void *src, size_t count)
{
    unsigned char *d = static_cast<unsigned char *>(dest);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    if (d < s) {
        while (count--)
            *d++ = *s++;
    } else {
        d += count;
        s += count;
        while (count--)
            *--d = *--s;
    }
    return dest;
}

STUB_RUNTIME int memcmp(const void *a, const void *b, size_t count)
{
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    for (; count; --count, ++x, ++y) {
        if (*x != *y)
            return *x < *y ? -1 : 1;
    }
    return 0;
}

STUB_RUNTIME void *malloc(size_t size)
{
    return LocalAlloc(LMEM_FIXED, size);
}

STUB_RUNTIME void *calloc(size_t count, size_t size)
{
    if (size != 0 && count > static_cast<size_t>(-1) / size)
        return NULL;
    return LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, count * size);
}

STUB_RUNTIME void free(void *block)
{
    LocalFree(block);
}
}
