// Arbitrary bytes as a setup given to `stubpack --inspect` or `--extract`, which read files that
// may come from anywhere: the PE headers, the resource tree, its listing and the payload slot.
// Whatever the bytes, the readers must either refuse them with PeError or give a tree they read
// wholly from inside the file: no read out of bounds (ASan), no undefined arithmetic (UBSan), no
// endless walk. A tree that was read must also lay out again as a section (the rewrite's writer).
// And all of it within memory in proportion to the input: the heap this input makes the readers
// hold is counted (the sanitizer's allocator hooks), and more than kBytesPerInputByte for each
// byte of the input, beyond a small allowance, is a fault, such as a tree whose entries share one
// data entry or one name and are copied for each.
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pe_image.h"
#include "pe_rewrite.h"
#include "resource_tree.h"

namespace {

// What an honest tree costs the reader and the writer per byte of file, with room to spare: a
// node of the tree and its place in the layout for every 8-byte entry (about 40 bytes each way),
// the data and names at most four times over, the laid-out section and the file itself.
constexpr size_t kBytesPerInputByte = 128;
constexpr size_t kAllowance = size_t(1) << 20;

// The heap's bytes in use and the most they came to since the last reset; one thread.
long long g_live = 0;
long long g_peak = 0;
bool g_counting = false;

void OnMalloc(const volatile void *, size_t size)
{
    if (!g_counting)
        return;
    g_live += (long long)size;
    if (g_live > g_peak)
        g_peak = g_live;
}

void OnFree(const volatile void *p)
{
    if (g_counting && p)
        g_live -= (long long)__sanitizer_get_allocated_size(const_cast<const void *>(p));
}

void Read(const std::vector<uint8_t> &file)
{
    stubpack::WhyNotAWindowsProgram(file);
    try {
        const stubpack::PeHeaders h = stubpack::ParsePeHeaders(file);
        stubpack::ComputePeChecksum(file.data(), file.size(), h.checkSumOffset);
        const stubpack::ResourceNode root = stubpack::ReadResources(file, h);
        for (const stubpack::ResourceLeaf &leaf : stubpack::ListResources(root))
            for (const stubpack::ResourceName &name : leaf.path)
                name.ToString();
        stubpack::FindResource(root, stubpack::kRtRcData, 1, stubpack::kLangEnUs);
        for (const stubpack::ResourceLeaf &leaf : stubpack::OtherPayloads(root))
            stubpack::PayloadEntryName(leaf);
        try {
            stubpack::RefuseOtherPayloads(root);
        } catch (const stubpack::PeError &) {
        }
        stubpack::BuildResourceSection(root, h.Directory(stubpack::kDirResource).address);
    } catch (const stubpack::PeError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_live = g_peak = 0;
    g_counting = true;
    Read(std::vector<uint8_t>(data, data + size));
    g_counting = false;
    const size_t bound = kBytesPerInputByte * size + kAllowance;
    if (size_t(g_peak) > bound) {
        std::fprintf(stderr,
                     "the readers held %lld bytes of heap for %zu bytes of input, above %zu\n",
                     g_peak, size, bound);
        std::abort();
    }
    return 0;
}
