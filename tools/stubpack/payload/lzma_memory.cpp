#include "lzma_memory.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace stubpack {

#if defined(__linux__)

namespace {

// In front of every block handed out, so that Free knows which way it came: `mapped` bytes from
// `base` by mmap, or (mapped 0) malloc's block at `base`.
struct Head {
    void *base;
    size_t mapped;
};
static_assert(sizeof(Head) == 16, "a head keeps malloc's 16-byte alignment");
// A mapped block's bytes start a cache line into its first page.
constexpr size_t kMappedOffset = 64;

void *FromMalloc(size_t n)
{
    if (n > SIZE_MAX - sizeof(Head))
        return nullptr;
    void *base = std::malloc(n + sizeof(Head));
    if (!base)
        return nullptr;
    Head *head = static_cast<Head *>(base);
    *head = {base, 0};
    return head + 1;
}

void *Alloc(void *, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    const size_t n = count * size;
    if (n < kHugePageBlock || n > SIZE_MAX - 2 * kHugePageBlock - kMappedOffset)
        return FromMalloc(n);
    // Whole huge pages from a huge-page boundary: map one more and give back what lies outside.
    const size_t length = (n + kMappedOffset + kHugePageBlock - 1) & ~(kHugePageBlock - 1);
    void *map = mmap(nullptr, length + kHugePageBlock, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return FromMalloc(n);
    uint8_t *const start = static_cast<uint8_t *>(map);
    uint8_t *const base = reinterpret_cast<uint8_t *>((uintptr_t(start) + kHugePageBlock - 1) &
                                                      ~uintptr_t(kHugePageBlock - 1));
    if (base != start)
        munmap(start, size_t(base - start));
    munmap(base + length, size_t(start + kHugePageBlock - base));
    // Refused where the kernel has no transparent huge pages: the block is still good.
    madvise(base, length, MADV_HUGEPAGE);
    Head *head = reinterpret_cast<Head *>(base + kMappedOffset) - 1;
    *head = {base, length};
    return head + 1;
}

void Free(void *, void *ptr)
{
    if (!ptr)
        return;
    const Head head = *(static_cast<Head *>(ptr) - 1);
    if (head.mapped != 0)
        munmap(head.base, head.mapped);
    else
        std::free(head.base);
}

const lzma_allocator kAllocator = {Alloc, Free, nullptr};

} // namespace

const lzma_allocator *LzmaAllocator()
{
    return &kAllocator;
}

#else

const lzma_allocator *LzmaAllocator()
{
    return nullptr;
}

#endif

} // namespace stubpack
