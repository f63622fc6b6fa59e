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

STUB_RUNTIME void *memcpy(void *dest, const void *src, size_t count)
{
    unsigned char *d = static_cast<unsigned char *>(dest);
    const unsigned char *s = static_cast<const unsigned char *>(src);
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
