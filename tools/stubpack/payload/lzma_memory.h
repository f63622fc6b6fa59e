// The allocator the packer gives liblzma. An encoder at xz -9e's depth spends most of its time
// following its match finder's hash table and binary tree, blocks of up to ten times the
// dictionary, at random: with 4 KiB pages nearly every step there also misses the TLB. Where the
// system has transparent huge pages (Linux), each block of kHugePageBlock bytes or more is mapped
// on its own, aligned to a huge page, with huge pages asked for (many systems give them only
// where asked); smaller blocks come from malloc. What liblzma computes does not change, only how
// fast its memory is reached.
#ifndef STUBPACK_LZMA_MEMORY_H
#define STUBPACK_LZMA_MEMORY_H

#include <lzma.h>

#include <cstddef>

namespace stubpack {

// A huge page on x86-64 and on arm64 with 4 KiB pages; blocks below it gain nothing.
constexpr size_t kHugePageBlock = size_t(2) << 20;

// For lzma_stream::allocator; nullptr (liblzma's own malloc) where huge pages are not to be had.
const lzma_allocator *LzmaAllocator();

} // namespace stubpack

#endif
