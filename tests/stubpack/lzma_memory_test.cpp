// The allocator given to liblzma: every block usable to its last byte, large ones on mappings of
// their own that ask for huge pages and are gone once freed, and an encoder on it writing what
// liblzma writes on its own malloc.
#include "lzma_memory.h"
#include "lzma_encoder.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "test_util.h"

using stubpack::kHugePageBlock;
using stubpack::LzmaAllocator;

namespace {

// The mappings of this process from /proc/self/smaps: range and whether huge pages were asked for.
struct Mapping {
    uintptr_t begin = 0, end = 0;
    bool hugeAdvised = false;
};

std::vector<Mapping> Mappings()
{
    std::vector<Mapping> v;
    std::ifstream in("/proc/self/smaps");
    for (std::string line; std::getline(in, line);) {
        unsigned long long begin, end;
        char dash;
        std::istringstream head(line);
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!v.empty())
                v.back().hugeAdvised = (line + " ").find(" hg ") != std::string::npos;
        } else if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            v.push_back({uintptr_t(begin), uintptr_t(end), false});
        }
    }
    return v;
}

// The mapping that holds [p, p + n), if one does.
const Mapping *Holding(const std::vector<Mapping> &maps, const void *p, size_t n)
{
    const uintptr_t a = uintptr_t(p);
    for (const Mapping &m : maps)
        if (m.begin <= a && a + n <= m.end)
            return &m;
    return nullptr;
}

bool AnyOverlaps(const std::vector<Mapping> &maps, uintptr_t begin, uintptr_t end)
{
    for (const Mapping &m : maps)
        if (m.begin < end && begin < m.end)
            return true;
    return false;
}

// The process's address space (VmSize), in KiB.
size_t MappedKiB()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return size_t(std::stoull(line.substr(7)));
    return 0;
}

} // namespace

TEST(LzmaMemory, BlocksOfEverySizeAreWholeAndLargeOnesOnHugePages)
{
    const lzma_allocator *a = LzmaAllocator();
    ASSERT_NE(a, nullptr) << "Linux has huge pages to ask for";
    const size_t h = kHugePageBlock;
    // clang-format off
    struct Case {
        size_t count, size;
        bool mapped; // on a mapping of its own
    } cases[] = {
        {1, 0, false},
        {1, 1, false},
        {1, 4095, false},
        {1, h - 1, false},
        {1, h, true},
        {1, h + 1, true},
        {1, 2 * h - 64, true}, // exactly whole pages with the block's head in front
        {1, 2 * h - 63, true},
        {3, h, true}, // count and size multiplied
        {h / 4, 9, true},
        {1, 5 * h + 12345, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        const size_t n = c.count * c.size;
        auto *p = static_cast<uint8_t *>(a->alloc(a->opaque, c.count, c.size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uintptr_t(p) % 16, 0u) << "not aligned as malloc's blocks are";
        // Every byte can be written and keeps what was written.
        for (size_t i = 0; i < n; ++i)
            p[i] = uint8_t(i * 7 + 1);
        size_t wrong = 0;
        for (size_t i = 0; i < n; ++i)
            wrong += p[i] != uint8_t(i * 7 + 1);
        EXPECT_EQ(wrong, 0u);
        const std::vector<Mapping> maps = Mappings();
        const Mapping *m = Holding(maps, p, n);
        ASSERT_NE(m, nullptr);
        uintptr_t begin = 0, end = 0;
        if (c.mapped) {
            // Whole huge pages of its own, with the huge pages asked for.
            begin = m->begin;
            end = m->end;
            EXPECT_TRUE(m->hugeAdvised) << "huge pages not asked for";
            EXPECT_EQ(begin % h, 0u);
            EXPECT_EQ(end % h, 0u);
            EXPECT_LE(end - begin, (n + 64 + h - 1) / h * h) << "more mapped than the block needs";
        }
        a->free(a->opaque, p);
        if (c.mapped)
            EXPECT_FALSE(AnyOverlaps(Mappings(), begin, end)) << "still mapped after its free";
    }
    a->free(a->opaque, nullptr);
}

// Whatever a block's mapping took to align it is given back, at its making or at its free.
TEST(LzmaMemory, FreedBlocksLeaveNothingMapped)
{
    const lzma_allocator *a = LzmaAllocator();
    ASSERT_NE(a, nullptr);
    const size_t block = 3 * kHugePageBlock + 100;
    a->free(a->opaque, a->alloc(a->opaque, 1, block));
    const size_t before = MappedKiB();
    // While it is held: its whole huge pages and nothing of the room mapped to align them.
    void *held = a->alloc(a->opaque, 1, block);
    EXPECT_EQ(MappedKiB() - before, 4 * kHugePageBlock / 1024);
    a->free(a->opaque, held);
    for (int i = 0; i < 64; ++i)
        a->free(a->opaque, a->alloc(a->opaque, 1, block));
    EXPECT_LT(MappedKiB(), before + block / 1024) << "64 blocks made and freed";
}

TEST(LzmaMemory, SizesThatOverflowAreRefused)
{
    const lzma_allocator *a = LzmaAllocator();
    ASSERT_NE(a, nullptr);
    for (const auto &c : {std::pair<size_t, size_t>{SIZE_MAX / 2 + 1, 2},
                          {SIZE_MAX, SIZE_MAX},
                          {1, SIZE_MAX},
                          {1, SIZE_MAX - 15}}) {
        void *p = a->alloc(a->opaque, c.first, c.second);
        EXPECT_EQ(p, nullptr) << c.first << " x " << c.second;
        a->free(a->opaque, p);
    }
}

// An encoder's tables lie on mappings that ask for huge pages, and on them it writes exactly
// what liblzma writes on its own malloc, with the settings the packer gives it.
TEST(LzmaMemory, AnEncoderOnItWritesWhatLiblzmaWritesOnMalloc)
{
    const std::vector<uint8_t> data = testutil::TextLike(600000, 21);
    stubpack::EncodeOptions opts;
    opts.dictionarySize = 8 << 20;
    // Its binary tree: two 32-bit entries per dictionary position.
    const size_t tree = 8 * size_t(opts.dictionarySize);
    stubpack::EncodeRunner runner(opts, data.size());
    std::vector<stubpack::EncodeJob> jobs(1);
    stubpack::EncodeJob &job = jobs[0];
    job.data = data.data();
    job.size = data.size();
    job.dictionarySize = opts.dictionarySize;
    bool looked = false, treeOnHugePages = false;
    job.written = [&](const uint8_t *, size_t) { // the encoder's tables are there by now
        if (looked)
            return;
        looked = true;
        for (const Mapping &m : Mappings())
            treeOnHugePages = treeOnHugePages || (m.hugeAdvised && m.end - m.begin >= tree);
    };
    runner.Run(jobs);
    EXPECT_TRUE(looked);
    EXPECT_TRUE(treeOnHugePages);

    lzma_options_lzma o;
    ASSERT_FALSE(lzma_lzma_preset(&o, 9 | LZMA_PRESET_EXTREME));
    o.dict_size = job.dictionarySize;
    o.nice_len = opts.niceLength;
    o.depth = opts.depth;
    o.ext_flags = 0;
    o.ext_size_low = UINT32_MAX;
    o.ext_size_high = UINT32_MAX;
    const lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    ASSERT_GT(lzma_raw_encoder_memusage(f), 20 * kHugePageBlock);
    lzma_stream s = LZMA_STREAM_INIT; // no allocator: malloc
    ASSERT_EQ(lzma_raw_encoder(&s, f), LZMA_OK);
    std::vector<uint8_t> out(data.size() + 4096);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    ASSERT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    EXPECT_EQ(job.stream, out);
}
