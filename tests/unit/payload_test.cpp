#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "payload/payload.h"
#include "platform/module.h"
#include "support.h"
#include "payload_encoder.h"

namespace {

const char kWinePrograms[] = "/usr/lib/i386-linux-gnu/wine/i386-windows/";
const DWORD kUntouched = 0xDEADBEEF;

std::vector<uint8_t> Encode(const std::vector<uint8_t> &data, stubpack::LcLpPb props = {})
{
    stubpack::EncodeOptions options;
    options.properties = props;
    return stubpack::EncodePayload(data.data(), data.size(), options);
}

// Runs an independent encoder on `data` and returns what it wrote. `command` names the input file
// IN and the output file OUT; only those are replaced, in one pass, so a path that holds either
// word is inserted as it is. The files lie in a folder named after both, which keeps it so.
std::vector<uint8_t> RunEncoder(const std::string &command, const std::vector<uint8_t> &data,
                                const std::string &scratch)
{
    const std::string folder = scratch + "/IN-OUT";
    const std::string in = folder + "/in.bin", out = folder + "/out.lzma";
    mkdir(folder.c_str(), 0700);
    FILE *f = std::fopen(in.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::string line;
    for (size_t at = 0; at < command.size();) {
        if (command.compare(at, 2, "IN") == 0) {
            line += in;
            at += 2;
        } else if (command.compare(at, 3, "OUT") == 0) {
            line += out;
            at += 3;
        } else {
            line += command[at++];
        }
    }
    EXPECT_EQ(std::system((line + " 2>/dev/null").c_str()), 0) << line;
    return ReadFile(out);
}

class LoadPayloadTest : public StubTest {
protected:
    void Arrange() override
    {
        StubTest::Arrange();
        g_hModule = fake::Module();
    }

    // Serves `resource` as the payload and loads it. Returns the buffer (owned by the test) and
    // the size through `size`, which starts as kUntouched.
    LPBYTE Load(const std::vector<uint8_t> &resource, DWORD *size, DWORD *options = nullptr)
    {
        fake::AddResource(10, 1, resource);
        *size = kUntouched;
        return LoadPayload(size, MAKEINTRESOURCE(1), RT_RCDATA, options);
    }

    void ExpectDecodes(const std::vector<uint8_t> &resource, const std::vector<uint8_t> &expected)
    {
        DWORD size;
        LPBYTE buffer = Load(resource, &size);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(size, expected.size());
        EXPECT_EQ(fake::LiveBlocks(), 1u) << "only the payload buffer outlives the call";
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer)) << "decoded bytes differ";
        ReleasePayload(buffer);
    }

    void ExpectRefused(const std::vector<uint8_t> &resource)
    {
        DWORD size;
        EXPECT_EQ(Load(resource, &size), nullptr);
        EXPECT_EQ(size, kUntouched) << "the size out-parameter is not written on failure";
        EXPECT_EQ(fake::LiveBlocks(), 0u) << "nothing is left allocated";
    }

    bool Allocated()
    {
        for (const auto &c : fake::Calls()) {
            if (c.name == "LocalAlloc")
                return true;
        }
        return false;
    }
};

TEST(SplitProperties, SplitsEveryByteOfTheTable)
{
    struct {
        BYTE properties;
        UINT lc, lp, pb;
    } const cases[] = {{0, 0, 0, 0}, {8, 8, 0, 0}, {9, 0, 1, 0},   {44, 8, 4, 0},
                       {45, 0, 0, 1}, {93, 3, 0, 2}, {224, 8, 4, 4}, {0x5D, 3, 0, 2}};
    for (const auto &c : cases) {
        const LzmaProperties p = SplitProperties(c.properties);
        EXPECT_EQ(p.lc, c.lc) << int(c.properties);
        EXPECT_EQ(p.lp, c.lp) << int(c.properties);
        EXPECT_EQ(p.pb, c.pb) << int(c.properties);
    }
}

TEST_F(LoadPayloadTest, DecodesExactlyTheInputAtEverySize)
{
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < 300000; ++i) {
        const std::string line = "line " + std::to_string(i % 977) + " of a setup log\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const std::vector<uint8_t> wordpad = ReadFile(std::string(kWinePrograms) + "wordpad.exe");
    ASSERT_GT(wordpad.size(), 1000000u) << "a real ~1 MB program from the Wine package";

    struct {
        const char *what;
        std::vector<uint8_t> data;
        stubpack::LcLpPb props;
    } const cases[] = {
        {"one byte", {0x4D}, {}},
        {"4 KiB of noise", RandomBytes(4096, 1), {}},
        {"64 KiB of noise, lc 0 lp 4 pb 4", RandomBytes(65536, 2), {0, 4, 4}},
        {"300 KB of text, lc 4 lp 0 pb 0", text, {4, 0, 0}},
        {"a 1 MB program, lc 0 lp 2 pb 2", wordpad, {0, 2, 2}},
        {"a 1 MB program, lc 3 lp 0 pb 2", wordpad, {3, 0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> resource = Encode(c.data, c.props);
        ASSERT_EQ(resource[0], c.props.PropertiesByte());
        ExpectDecodes(resource, c.data);
        EndCase();
    }
}

TEST_F(LoadPayloadTest, DecodesWhatIndependentEncodersWrite)
{
    const std::vector<uint8_t> data = ReadFile(std::string(kWinePrograms) + "notepad.exe");
    ASSERT_FALSE(data.empty());

    // Records the exact size and writes no end marker, like the stub's own payload.
    const std::vector<uint8_t> alone =
        RunEncoder(LZMA_ALONE " e -lc1 -lp2 -pb1 IN OUT >/dev/null", data, scratch_);
    ASSERT_GT(alone.size(), 13u);
    EXPECT_EQ(alone[0], 1 + 9 * 2 + 45 * 1);
    ExpectDecodes(alone, data);

    // Writes "size unknown" and an end marker; with the size patched in, the marker comes right
    // after the last byte, the one place where it is allowed.
    std::vector<uint8_t> xz = RunEncoder("xz --format=lzma -6 -c IN > OUT", data, scratch_);
    ASSERT_GT(xz.size(), 13u);
    PutLe32(xz, 5, static_cast<uint32_t>(data.size()));
    PutLe32(xz, 9, 0);
    ExpectDecodes(xz, data);
}

TEST_F(LoadPayloadTest, IgnoresWhatTheDecoderNeedNotRead)
{
    const std::vector<uint8_t> data = RandomBytes(20000, 3);
    std::vector<uint8_t> text(data.size());
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<uint8_t>("abcabdabe"[i % 9] + (i / 4000));
    const std::vector<uint8_t> good = Encode(text);

    for (uint32_t dictionary : {0u, 4096u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("dictionary field " + std::to_string(dictionary));
        std::vector<uint8_t> other = good;
        PutLe32(other, 1, dictionary);
        ExpectDecodes(other, text);
    }
}

// Every byte after the stream is the options block: none, or one intact block whose options are
// handed out. Anything else there is damage, to the block or in its place, and refused; the
// options are then unreadable, unless an intact block ends the resource (a damaged stream before
// it), whose options still count. Without an options out-parameter the loader decides the same.
TEST_F(LoadPayloadTest, BytesAfterTheStreamAreSpareOrOneIntactOptionsBlock)
{
    const std::vector<uint8_t> text = RandomBytes(20000, 3);
    const std::vector<uint8_t> good = Encode(text);
    const uint32_t both = kOptionWizardNameFirst | kOptionPassExitCode;
    const std::vector<uint8_t> block = OptionsBlock(both, ~both);
    auto damaged = [&](size_t at) {
        std::vector<uint8_t> v = Joined(good, block);
        v[good.size() + at] ^= 0x20;
        return v;
    };
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    const std::vector<uint8_t> withBlock = Joined(good, block);
    const std::vector<uint8_t> blockCut(withBlock.begin(), withBlock.end() - 1);

    const DWORD unreadable = kOptionsUnreadable;
    struct Case {
        const char *name;
        std::vector<uint8_t> resource;
        bool decodes;
        DWORD options;
    } cases[] = {
        {"no block", good, true, 0},
        {"name first", Joined(good, OptionsBlock(kOptionWizardNameFirst, ~kOptionWizardNameFirst)), true,
         kOptionWizardNameFirst},
        {"pass exit code", Joined(good, OptionsBlock(kOptionPassExitCode, ~kOptionPassExitCode)), true,
         kOptionPassExitCode},
        {"both", withBlock, true, both},
        {"none set", Joined(good, OptionsBlock(0, ~0u)), true, 0},
        // Spare bytes after the stream are not read, unless they fill exactly a block's room.
        {"five bytes of junk", Joined(good, {0x00, 0xFF, 0x13, 0x37, 0x00}), true, 0},
        {"64 zeros", Joined(good, std::vector<uint8_t>(64, 0)), true, 0},
        {"64 random bytes", Joined(good, RandomBytes(64, 9)), true, 0},
        {"11 zeros", Joined(good, std::vector<uint8_t>(11, 0)), true, 0},
        {"12 zeros: a block's room", Joined(good, std::vector<uint8_t>(12, 0)), false, unreadable},
        {"13 zeros", Joined(good, std::vector<uint8_t>(13, 0)), true, 0},
        {"marker damaged", damaged(0), false, unreadable},
        {"marker's last byte damaged", damaged(3), false, unreadable},
        {"options damaged", damaged(4), false, unreadable},
        {"check damaged", damaged(11), false, unreadable},
        {"block cut by a byte: spare bytes", blockCut, true, 0},
        {"an option this stub does not know", Joined(good, OptionsBlock(both | 4, ~(both | 4))), false, unreadable},
        {"a byte after the block: spare bytes", Joined(Joined(good, block), {0}), true, 0},
        {"junk between stream and block", Joined(Joined(good, {0}), block), false, both},
        {"two blocks", Joined(Joined(good, block), block), false, both},
        {"stream damaged before an intact block", Joined(cut, block), false, both},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DWORD size = 0;
        DWORD options = kUntouched;
        LPBYTE buffer = Load(c.resource, &size, &options);
        EXPECT_EQ(buffer != nullptr, c.decodes);
        EXPECT_EQ(options, c.options);
        if (buffer != nullptr) {
            EXPECT_EQ(size, text.size());
            EXPECT_TRUE(std::equal(text.begin(), text.end(), buffer));
            ReleasePayload(buffer);
        }
        EndCase();
        if (c.decodes)
            ExpectDecodes(c.resource, text);
        else
            ExpectRefused(c.resource);
        EndCase();
    }
}

// A declared size of 0 decodes nothing, so nothing says where a stream would end; an intact block
// at the end still gives its options.
TEST_F(LoadPayloadTest, DeclaredSizeZeroStillReadsItsOptions)
{
    std::vector<uint8_t> resource = {0x5D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    resource = Joined(resource, OptionsBlock(kOptionPassExitCode, ~kOptionPassExitCode));
    DWORD size, options = kUntouched;
    LPBYTE buffer = Load(resource, &size, &options);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(options, kOptionPassExitCode);
    ReleasePayload(buffer);
}

TEST_F(LoadPayloadTest, DeclaredSizeZeroIsAnEmptyPayloadWhateverTheStream)
{
    std::vector<uint8_t> resource = {0x5D, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    DWORD size;
    LPBYTE buffer = Load(resource, &size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    ReleasePayload(buffer);
}

TEST_F(LoadPayloadTest, PropertiesFrom225AreRefusedBeforeAnyAllocation)
{
    std::vector<uint8_t> resource = Encode(RandomBytes(100, 4));
    for (int properties = 225; properties <= 255; ++properties) {
        SCOPED_TRACE(properties);
        resource[0] = static_cast<uint8_t>(properties);
        ExpectRefused(resource);
        EXPECT_FALSE(Allocated()) << "no allocation and no decoding";
        EndCase();
    }
}

TEST_F(LoadPayloadTest, RefusesWhatCannotBeDecodedWithNothingLeft)
{
    const std::vector<uint8_t> data = RandomBytes(30000, 5);
    const std::vector<uint8_t> good = Encode(data);

    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);

    std::vector<uint8_t> wide = good; // lc 8 lp 4 pb 4: within the header's range, beyond liblzma's
    wide[0] = 224;

    std::vector<uint8_t> lcPlusLp5 = good;
    lcPlusLp5[0] = 5 + 9 * 0 + 45 * 2;

    // A range coder whose first bit says "match": nothing precedes it to copy from.
    std::vector<uint8_t> matchFirst(good.begin(), good.begin() + 13);
    matchFirst.insert(matchFirst.end(), {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

    std::vector<uint8_t> firstByte = good; // an encoder always writes 0 there
    firstByte[13] = 0x01;

    // An end marker well before the declared size: the buffer's tail would be stale heap.
    std::vector<uint8_t> early = RunEncoder("xz --format=lzma -c IN > OUT", data, scratch_);
    PutLe32(early, 5, static_cast<uint32_t>(data.size() + 100));
    PutLe32(early, 9, 0);

    // The stream goes on past a declared size that is too small: the size, or the stream, is
    // damaged, and the first bytes alone are no program.
    auto declaring = [&good](uint32_t size) {
        std::vector<uint8_t> v = good;
        PutLe32(v, 5, size);
        return v;
    };

    std::vector<uint8_t> highHalf = good;
    PutLe32(highHalf, 9, 1);
    std::vector<uint8_t> unknownSize = good;
    PutLe32(unknownSize, 5, 0xFFFFFFFF);
    PutLe32(unknownSize, 9, 0xFFFFFFFF);

    struct {
        const char *what;
        std::vector<uint8_t> resource;
        bool allocates;
    } const cases[] = {
        {"stream cut in its middle", cut, true},
        {"stream cut by its last byte", std::vector<uint8_t>(good.begin(), good.end() - 1), true},
        {"stream cut by 4 bytes", std::vector<uint8_t>(good.begin(), good.end() - 4), true},
        {"declared size lowered to 1000", declaring(1000), true},
        {"declared size one lower", declaring(uint32_t(data.size() - 1)), true},
        {"declared size one higher", declaring(uint32_t(data.size() + 1)), true},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 13), true},
        {"properties 224 (lc 8 lp 4)", wide, true},
        {"lc + lp = 5", lcPlusLp5, true},
        {"first symbol a match", matchFirst, true},
        {"first stream byte not 0", firstByte, true},
        {"end marker before the buffer is full", early, true},
        {"size with a high half", highHalf, false},
        {"the all-ones unknown size", unknownSize, false},
        {"empty resource", {}, false},
        {"12 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 12), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.resource);
        EXPECT_EQ(Allocated(), c.allocates);
        EndCase();
    }
}

TEST_F(LoadPayloadTest, FindsLoadsLocksThenMeasuresTheResource)
{
    const std::vector<uint8_t> data = RandomBytes(1000, 8);
    ExpectDecodes(Encode(data), data);
    EXPECT_EQ(fake::CallNames({"LocalAlloc", "LocalFree"}),
              (std::vector<std::string>{"FindResourceExA", "LoadResource", "LockResource",
                                        "SizeofResource"}));
    EXPECT_EQ(fake::Calls()[0].args, (std::vector<std::string>{"0x400000", "#10", "#1", "1033"}));
}

TEST_F(LoadPayloadTest, RefusesAMissingResourceAndFailedAllocations)
{
    DWORD size = kUntouched;
    EXPECT_EQ(LoadPayload(&size, MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
    EXPECT_EQ(size, kUntouched);
    EndCase();

    const std::vector<uint8_t> resource = Encode(RandomBytes(10000, 6));
    for (const char *call : {"FindResourceExA", "LoadResource", "LockResource", "SizeofResource"}) {
        SCOPED_TRACE(std::string(call) + " fails");
        fake::Fail(call, 1);
        ExpectRefused(resource);
        EXPECT_FALSE(Allocated());
        EndCase();
    }
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        fake::Fail("LocalAlloc", nth);
        ExpectRefused(resource);
        EndCase();
    }
}

} // namespace
