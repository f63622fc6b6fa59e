// The payload's block: decoded in liblzma's own dictionary where the linked release's layout is
// known and proves itself, else beside it as before. Built twice: into stub_unit_tests against the
// machine's liblzma, and into payload_release_tests against the stub's own release (built from the
// same source as the stub's, for the host). The fixtures come from lzma_alone, so neither build
// needs an encoder of its own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <lzma.h>

#include "payload/payload.h"
#include "platform/module.h"
#include "support.h"

namespace {

class PayloadBlockTest : public StubTest {
protected:
    void Arrange() override
    {
        StubTest::Arrange();
        g_hModule = fake::Module();
    }

    // lzma_alone's resource for `data`: exact size, no end marker.
    std::vector<uint8_t> Encode(const std::vector<uint8_t> &data)
    {
        const std::string in = scratch_ + "/in.bin", out = scratch_ + "/out.lzma";
        FILE *f = std::fopen(in.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        const std::string line =
            LZMA_ALONE " e -lc3 -lp0 -pb2 " + in + " " + out + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return ReadFile(out);
    }

    LPBYTE Load(const std::vector<uint8_t> &resource, DWORD *size,
                const DictionaryLayout *layout = LinkedDictionaryLayout())
    {
        fake::AddResource(10, 1, resource);
        *size = 0xDEADBEEF;
        return LoadPayloadWithLayout(size, MAKEINTRESOURCE(1), RT_RCDATA, nullptr, layout);
    }

    // The sizes of the blocks asked for of at least `bytes`, in order: one on the in-place road
    // (liblzma's dictionary), two beside it (the dictionary and the payload's own block).
    static std::vector<size_t> LargeAllocations(size_t bytes)
    {
        std::vector<size_t> sizes;
        for (const auto &c : fake::Calls()) {
            if (c.name == "LocalAlloc" && std::stoull(c.args[1]) >= bytes)
                sizes.push_back(std::stoull(c.args[1]));
        }
        return sizes;
    }

    // Loads `data`, checks the bytes, the road and the blocks, releases it, checks nothing is left.
    void ExpectDecodes(const std::vector<uint8_t> &resource, const std::vector<uint8_t> &data,
                       bool inPlace, const DictionaryLayout *layout = LinkedDictionaryLayout())
    {
        DWORD size;
        LPBYTE payload = Load(resource, &size, layout);
        ASSERT_NE(payload, nullptr);
        ASSERT_EQ(size, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), payload)) << "decoded bytes differ";
        EXPECT_EQ(PayloadDecodedInPlace(payload), inPlace);
        EXPECT_EQ(LargeAllocations(data.size()).size(), inPlace ? 1u : 2u);
        EXPECT_EQ(fake::LiveBlocks(), 1u) << "one block holds the payload";
        if (inPlace && layout->start != 0)
            EXPECT_FALSE(fake::IsLive(payload)) << "the payload lies inside liblzma's block";
        ReleasePayload(payload);
        EXPECT_EQ(fake::LiveBlocks(), 0u) << "nothing is left allocated";
        EXPECT_FALSE(PayloadDecodedInPlace(payload));
    }
};

// The releases the tests link are rows of the table: the stub's own (payload_release_tests) and
// the machine's. A new release fails here until its lz_decoder.c has been read and its row added.
TEST_F(PayloadBlockTest, TheLinkedReleaseHasARow)
{
    ASSERT_NE(LinkedDictionaryLayout(), nullptr) << "liblzma " << lzma_version_string();
}

TEST_F(PayloadBlockTest, DecodesInPlaceFrom64KiBOnAndBesideBelow)
{
    const DictionaryLayout *linked = LinkedDictionaryLayout();
    ASSERT_NE(linked, nullptr);
    std::vector<uint8_t> backToZero = RandomBytes(70000, 11);
    backToZero.insert(backToZero.end(), backToZero.begin(), backToZero.begin() + 300);
    const std::vector<uint8_t> program =
        ReadFile("/usr/lib/i386-linux-gnu/wine/i386-windows/wordpad.exe");
    ASSERT_GT(program.size(), 1000000u);

    struct {
        const char *what;
        std::vector<uint8_t> data;
        bool inPlace;
        // clang-format off
    } const cases[] = {
        {"64 KiB less a byte of noise", RandomBytes(kInPlaceMinimum - 1, 1), false},
        {"64 KiB of noise", RandomBytes(kInPlaceMinimum, 2), true},
        {"64 KiB and a byte of noise", RandomBytes(kInPlaceMinimum + 1, 3), true},
        {"100,003 bytes of noise (not a multiple of 16)", RandomBytes(100003, 4), true},
        {"a match back to byte 0 at the end", backToZero, true},
        // The window ends exactly at the last byte: 5.8 wraps it in the call that reads the end.
        {"1 MiB of zeros", std::vector<uint8_t>(1 << 20, 0), true},
        {"1 MiB and 5 zeros", std::vector<uint8_t>((1 << 20) + 5, 0), true},
        {"a 1 MB program", program, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectDecodes(Encode(c.data), c.data, c.inPlace, linked);
        EndCase();
    }
}

// Rows that are not the linked release's: the allocation they name is not the one liblzma makes,
// or its zero does not land where they say. Each decodes beside the dictionary, to the same bytes.
TEST_F(PayloadBlockTest, ARowThatDoesNotFitDecodesBeside)
{
    const DictionaryLayout *linked = LinkedDictionaryLayout();
    ASSERT_NE(linked, nullptr);
    const std::vector<uint8_t> data = RandomBytes(200001, 5);
    const std::vector<uint8_t> resource = Encode(data);
    struct Case {
        const char *what;
        DictionaryLayout layout;
    };
    const DWORD v = linked->version, reserve = linked->reserve, start = linked->start,
                slack = linked->copySlack;
    // clang-format off
    std::vector<Case> cases = {
        {"16 bytes more reserved", {v, reserve + 16, start, slack}},
        {"the start 16 bytes on", {v, reserve, start + 16, slack}},
        {"the start 16 bytes on, 16 more reserved", {v, reserve + 16, start + 16, slack}},
    };
    // clang-format on
    if (reserve >= 16)
        cases.push_back({"16 bytes less reserved", {v, reserve - 16, start, slack}});
    if (start >= 16)
        cases.push_back({"the start 16 bytes back", {v, reserve, start - 16, slack}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectDecodes(resource, data, false, &c.layout);
        const std::vector<size_t> large = LargeAllocations(data.size());
        ASSERT_EQ(large.size(), 2u);
        EXPECT_EQ(large[1], data.size()) << "the payload's own block, once the road proved closed";
        EndCase();

        SCOPED_TRACE("and a stream cut in its middle, refused");
        DWORD size;
        const std::vector<uint8_t> cut(resource.begin(), resource.begin() + resource.size() / 2);
        EXPECT_EQ(Load(cut, &size, &c.layout), nullptr);
        EXPECT_EQ(LargeAllocations(data.size()).size(), 2u);
        EXPECT_EQ(fake::LiveBlocks(), 0u) << "nothing is left allocated";
        EndCase();
    }

    SCOPED_TRACE("no row: the road of a release not known");
    ExpectDecodes(resource, data, false, nullptr);
    const std::vector<size_t> large = LargeAllocations(data.size());
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(large[0], data.size()) << "the payload's block first, before the decoder's";
}

// A second payload loaded while one lives decodes beside; both are released by the one function,
// in either order.
TEST_F(PayloadBlockTest, OnePayloadInPlaceAtATime)
{
    const std::vector<uint8_t> a = RandomBytes(100000, 6), b = RandomBytes(90000, 7);
    const std::vector<uint8_t> ra = Encode(a), rb = Encode(b);
    for (bool firstReleasedFirst : {true, false}) {
        DWORD sa, sb;
        LPBYTE pa = Load(ra, &sa);
        fake::AddResource(10, 1, rb);
        LPBYTE pb = LoadPayload(&sb, MAKEINTRESOURCE(1), RT_RCDATA);
        ASSERT_NE(pa, nullptr);
        ASSERT_NE(pb, nullptr);
        EXPECT_TRUE(PayloadDecodedInPlace(pa));
        EXPECT_FALSE(PayloadDecodedInPlace(pb));
        EXPECT_TRUE(std::equal(a.begin(), a.end(), pa));
        EXPECT_TRUE(std::equal(b.begin(), b.end(), pb));
        ReleasePayload(firstReleasedFirst ? pa : pb);
        ReleasePayload(firstReleasedFirst ? pb : pa);
        EXPECT_EQ(fake::LiveBlocks(), 0u);
        EndCase();
    }
}

// Refusals on the in-place road leave nothing, liblzma's block included, and the size untouched.
TEST_F(PayloadBlockTest, RefusalsInPlaceLeaveNothing)
{
    const std::vector<uint8_t> data = RandomBytes(150000, 8);
    const std::vector<uint8_t> good = Encode(data);
    std::vector<uint8_t> oneLower = good;
    PutLe32(oneLower, 5, static_cast<uint32_t>(data.size() - 1));
    const std::vector<std::vector<uint8_t>> refused = {
        std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), // cut in its middle
        std::vector<uint8_t>(good.begin(), good.end() - 1),                 // cut by its last byte
        oneLower,                                                           // size one lower
        Joined(good, std::vector<uint8_t>(12, 0)), // a damaged options block after the stream
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE("refused resource " + std::to_string(i));
        DWORD size;
        EXPECT_EQ(Load(refused[i], &size), nullptr);
        EXPECT_EQ(size, 0xDEADBEEFu);
        EXPECT_EQ(fake::LiveBlocks(), 0u);
        EndCase();
    }

    // Each of liblzma's allocations failing in turn, the dictionary's among them.
    DWORD size;
    ReleasePayload(Load(good, &size));
    int allocations = 0, dictionary = 0;
    for (const auto &c : fake::Calls()) {
        if (c.name == "LocalAlloc") {
            ++allocations;
            if (std::stoull(c.args[1]) >= data.size())
                dictionary = allocations;
        }
    }
    ASSERT_GT(dictionary, 0);
    EndCase();
    for (int nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations) +
                     (nth == dictionary ? ", the dictionary," : "") + " fails");
        fake::Fail("LocalAlloc", nth);
        EXPECT_EQ(Load(good, &size), nullptr);
        EXPECT_EQ(size, 0xDEADBEEFu);
        EXPECT_EQ(fake::LiveBlocks(), 0u);
        EndCase();
    }
}

} // namespace
