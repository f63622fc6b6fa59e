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
    } const cases[] = {{0, 0, 0, 0},  {8, 8, 0, 0},  {9, 0, 1, 0},   {44, 8, 4, 0},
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
        // clang-format off
    } const cases[] = {
        {"one byte", {0x4D}, {}},
        {"4 KiB of noise", RandomBytes(4096, 1), {}},
        {"64 KiB of noise, lc 0 lp 4 pb 4", RandomBytes(65536, 2), {0, 4, 4}},
        {"300 KB of text, lc 4 lp 0 pb 0", text, {4, 0, 0}},
        {"a 1 MB program, lc 0 lp 2 pb 2", wordpad, {0, 2, 2}},
        {"a 1 MB program, lc 3 lp 0 pb 2", wordpad, {3, 0, 2}},
    };
    // clang-format on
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

// What the loader accepts and refuses is the payload rule's: payload_rule_test.cpp judges its one
// table by the stub and by the packer alike. Here: what is the loader's own.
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
