#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "launcher/launcher.h"
#include "payload/payload.h"
#include "platform/module.h"
#include "startup/startup.h"
#include "support.h"
#include "ui/ui.h"
#include "payload_encoder.h"

#include <lzma.h>

namespace {

using Names = std::vector<std::string>;

// Heap and resource calls are checked on their own; the rest is the run's visible sequence.
const Names kQuiet = {"LocalAlloc", "LocalFree", "FindResourceA", "LoadResource", "LockResource",
                      "SizeofResource", "LoadStringA", "FormatMessageA"};

class RunSetupTest : public StubTest {
protected:
    void SetUp() override
    {
        payload_ = RandomBytes(50000, 7);
        stubpack::EncodeOptions options;
        options.properties = stubpack::LcLpPb{};
        resource_ = stubpack::EncodePayload(payload_.data(), payload_.size(), options);
        StubTest::SetUp();
    }

    void Arrange() override
    {
        StubTest::Arrange();
        fake::AddResource(10, 1, resource_);
        fake::SetTickCount(0x00C0FFEE);
        running_ = {};
        atBox_ = {};
        // What the program sees while it runs.
        fake::OnProgramRun([this](const fake::ProcessStarted &p) {
            running_.fileBytes = ReadFile(fake::HostPath(p.application));
            running_.workspaceListing = ListFolder(fake::HostPath(Workspace()));
            running_.windowAlive = fake::ProgressWindowAlive();
            running_.liveBlocks = fake::LiveBlocks();
        });
        fake::OnMessageBox([this](const fake::MessageBoxShown &) {
            atBox_.windowAlive = fake::ProgressWindowAlive();
            atBox_.workspaceExists = fake::IsDirectory(Workspace());
            atBox_.fileExists = fake::Exists(PayloadFile());
        });
    }

    int Run(const char *tail = "")
    {
        tail_.assign(tail, tail + std::strlen(tail) + 1);
        return RunSetup(fake::Module(), nullptr, tail_.data(), SW_SHOWMINIMIZED);
    }

    // The workspace name for a unique number, and the first one a run tries (tick 0xC0FFEE).
    std::string Workspace(const std::string &hex = "FFEE") const
    {
        return scratch_ + "\\~KT" + hex + ".TMP";
    }
    std::string PayloadFile() const { return Workspace() + "\\Setup.exe"; }

    // The hundred names a run may try, in order: FFEE to FFFF, then (0xC10000, whose low 16 bits
    // are zero, skipped) 1 onwards.
    Names Candidates() const
    {
        Names names;
        char hex[8];
        for (unsigned n = 0xFFEE; n <= 0xFFFF; ++n) {
            std::snprintf(hex, sizeof hex, "%X", n);
            names.push_back(Workspace(hex));
        }
        for (unsigned n = 1; names.size() < 100; ++n) {
            std::snprintf(hex, sizeof hex, "%X", n);
            names.push_back(Workspace(hex));
        }
        return names;
    }

    // Holds a workspace name the way an earlier or a concurrent run would.
    enum Holder { kEmptyDirectory, kFullDirectory, kFile };
    void Take(const std::string &name, Holder holder) const
    {
        const std::string host = fake::HostPath(name);
        if (holder == kFile) {
            std::fclose(std::fopen(host.c_str(), "w"));
            return;
        }
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0) << name;
        if (holder == kFullDirectory)
            std::fclose(std::fopen((host + "/left.txt").c_str(), "w"));
    }

    std::vector<const fake::Call *> All(const std::string &name) const
    {
        std::vector<const fake::Call *> calls;
        for (const auto &c : fake::Calls()) {
            if (c.name == name)
                calls.push_back(&c);
        }
        return calls;
    }

    std::string OnlyBoxText() const
    {
        EXPECT_EQ(fake::MessageBoxes().size(), 1u);
        return fake::MessageBoxes().empty() ? "" : fake::MessageBoxes()[0].text;
    }

    // The catalogue text with its insert, as the platform's formatting gives it: line breaks as
    // CR LF.
    std::string Formatted(unsigned id, const std::string &insert) const
    {
        std::string pattern = CatalogueText(id), text;
        for (char c : pattern)
            text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return text.replace(text.find("%1"), 2, insert);
    }

    // The program-ran road's calls, with those of a retry after GetTempPathA and after GetCPInfo.
    static Names RanRoad(const Names &afterTempPath = {}, const Names &afterCodePage = {})
    {
        Names calls = {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"};
        calls.insert(calls.end(), afterTempPath.begin(), afterTempPath.end());
        calls.insert(calls.end(), {"GetTickCount", "GetTempFileNameA", "CreateDirectoryA",
                                   "GetModuleFileNameA", "GetCPInfo"});
        calls.insert(calls.end(), afterCodePage.begin(), afterCodePage.end());
        calls.insert(calls.end(), {"CreateFileA", "WriteFile", "CloseHandle", "DestroyWindow",
                                   "CreateProcessA", "WaitForSingleObject", "DeleteFileA",
                                   "RemoveDirectoryA"});
        return calls;
    }

    const fake::Call *Find(const std::string &name) const
    {
        for (const auto &c : fake::Calls()) {
            if (c.name == name)
                return &c;
        }
        return nullptr;
    }

    // After every road: result 0, nothing of the run in the temporary folder, and at most the
    // error text left on the heap.
    void ExpectCleanEnd(int result, size_t errorBlocks)
    {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ListFolder(scratch_), Names{});
        EXPECT_EQ(fake::LiveBlocks(), errorBlocks);
        if (errorBlocks == 1) {
            EXPECT_TRUE(fake::IsLive(g_errorText)) << "the error text is the one block left";
        }
    }

    std::vector<uint8_t> payload_;
    std::vector<uint8_t> resource_;
    std::vector<char> tail_;
    struct {
        std::vector<uint8_t> fileBytes;
        Names workspaceListing;
        bool windowAlive = true;
        size_t liveBlocks = 0;
    } running_;
    struct {
        bool windowAlive = false, workspaceExists = false, fileExists = false;
    } atBox_;
};

TEST_F(RunSetupTest, ProgramRanRoad)
{
    const int result = Run("a \"b c\"\t\\d\\ ");
    EXPECT_EQ(fake::CallNames(kQuiet), RanRoad());
    EXPECT_EQ(Find("CreateDialogParamA")->args, (Names{"0x400000", "#1", "<null>", "0"}));
    EXPECT_EQ(Find("ShowWindow")->args, (Names{"dialog", "5"})) << "SW_SHOW, whatever the show state";
    EXPECT_EQ(Find("GetTempFileNameA")->args, (Names{scratch_ + "\\", "~KT", "0xC0FFEE"}));
    EXPECT_EQ(Find("CreateDirectoryA")->args, (Names{Workspace(), "<null>"}));
    EXPECT_EQ(Find("GetCPInfo")->args, (Names{"0"})) << "the ANSI code page";
    EXPECT_EQ(Find("CreateFileA")->args,
              (Names{PayloadFile(), "0x40000000", "0", "<null>", "2", "0x100", "<null>"}));
    EXPECT_EQ(Find("WriteFile")->args, (Names{std::to_string(payload_.size()), "<null>"}));
    EXPECT_EQ(Find("WaitForSingleObject")->args[1], "0xFFFFFFFF");

    ASSERT_EQ(fake::Processes().size(), 1u);
    const fake::ProcessStarted &p = fake::Processes()[0];
    EXPECT_EQ(p.application, PayloadFile());
    EXPECT_EQ(p.commandLine, "a \"b c\"\t\\d\\ ") << "the tail, whole, with nothing in front";
    EXPECT_FALSE(p.inheritHandles);
    EXPECT_EQ(p.creationFlags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(p.environmentNull);
    EXPECT_TRUE(p.currentDirectoryNull);
    EXPECT_EQ(p.startupInfoSize, sizeof(STARTUPINFOA));
    EXPECT_EQ(p.startupInfoFlags, 0u) << "no show state handed on";

    EXPECT_EQ(running_.fileBytes, payload_) << "the program file is the payload";
    EXPECT_FALSE(running_.windowAlive);
    EXPECT_EQ(running_.liveBlocks, 1u) << "the payload buffer is held while the program runs";
    // The payload buffer goes last.
    EXPECT_EQ(fake::Calls().back().name, "LocalFree");
    EXPECT_TRUE(fake::MessageBoxes().empty());
    ExpectCleanEnd(result, 0);
}

// A payload large enough to be decoded in liblzma's dictionary: the run writes it, holds that
// block while the program runs, and gives back the block (not the payload inside it) last.
TEST_F(RunSetupTest, APayloadDecodedInPlaceIsHeldThenReleasedLast)
{
    payload_ = RandomBytes(100000, 9);
    resource_ =
        stubpack::EncodePayload(payload_.data(), payload_.size(), stubpack::EncodeOptions());
    EndCase();
    const int result = Run();
    EXPECT_EQ(running_.fileBytes, payload_);
    EXPECT_EQ(running_.liveBlocks, 1u) << "the payload's block, while the program runs";
    EXPECT_EQ(fake::Calls().back().name, "LocalFree");
    ExpectCleanEnd(result, 0);
    // Given back through the loader, which then decodes the next payload in place again.
    DWORD size = 0;
    LPBYTE again = LoadPayload(&size, MAKEINTRESOURCE(IDR_PAYLOAD), RT_RCDATA);
    EXPECT_TRUE(PayloadDecodedInPlace(again));
    ReleasePayload(again);
    ExpectCleanEnd(result, 0);
}

TEST_F(RunSetupTest, EmptyTailStartsTheProgramWithAnEmptyCommandLine)
{
    ExpectCleanEnd(Run(""), 0);
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_FALSE(fake::Processes()[0].commandLineNull);
    EXPECT_EQ(fake::Processes()[0].commandLine, "");
}

// The last separator is found by characters of the ANSI code page: in code page 932 the second
// byte of a character may be 0x5C (ソ is 83 5C, 表 is 95 5C, 予 is 97 5C) and is no backslash.
TEST_F(RunSetupTest, PayloadFileTakesTheStubsOwnNameAndSeparator)
{
    struct {
        UINT codePage;
        const char *moduleFileName;
        std::string appended;
    } const cases[] = {
        {1252, "C:\\Downloads\\Quorvane-Setup.EXE", "\\Quorvane-Setup.EXE"},
        {1252, "C:/Downloads/setup.exe", "/setup.exe"},
        {1252, "C:\\Mixed/dir\\Last.exe", "\\Last.exe"},
        {1252, "Setup.exe", "Setup.exe"},
        {1252, "\\Setup.exe", "\\Setup.exe"},
        // Single-byte: every 0x5C is a backslash, whatever stands before it.
        {1252, "C:\\Setup\\\x83\\\x83\x74.exe", "\\\x83\x74.exe"},
        // ソフト.exe, 表示, 予定表 セットアップ.EXE
        {932, "C:\\Setup\\\x83\x5c\x83\x74\x83\x67.exe", "\\\x83\x5c\x83\x74\x83\x67.exe"},
        {932, "C:\\Setup\\\x95\x5c\x8e\xa6", "\\\x95\x5c\x8e\xa6"},
        {932, "C:\\Setup\\\x97\x5c\x92\xe8\x95\x5c \x83\x5a\x83\x62\x83\x67\x83\x41\x83\x62\x83\x76.EXE",
         "\\\x97\x5c\x92\xe8\x95\x5c \x83\x5a\x83\x62\x83\x67\x83\x41\x83\x62\x83\x76.EXE"},
        // 予定表: ends in a 0x5C second byte, no extension.
        {932, "C:\\Setup\\\x97\x5c\x92\xe8\x95\x5c", "\\\x97\x5c\x92\xe8\x95\x5c"},
        // A folder ending in ソ, then a real separator.
        {932, "C:\\\x83\x5c\\Setup.exe", "\\Setup.exe"},
        {932, "C:\\Setup\\Setup.exe", "\\Setup.exe"},
        {932, "\x83\x5c\x83\x74\x83\x67.exe", "\x83\x5c\x83\x74\x83\x67.exe"},
        {932, "C:/\x83\x5c/\x95\x5c\x8e\xa6.exe", "/\x95\x5c\x8e\xa6.exe"},
        // Each end of both lead-byte ranges (―, 歃, 濬, and 0xFC, which has no character with a
        // 0x5C second byte: the lead byte alone decides), and the bytes just outside them, among
        // them ﾟ (0xDF), which stand alone before a real backslash.
        {932, "C:\\Setup\\\x81\x5c.exe", "\\\x81\x5c.exe"},
        {932, "C:\\Setup\\\x9f\x5c.exe", "\\\x9f\x5c.exe"},
        {932, "C:\\Setup\\\xe0\x5c.exe", "\\\xe0\x5c.exe"},
        {932, "C:\\Setup\\\xfc\x5c.exe", "\\\xfc\x5c.exe"},
        {932, "C:\\Setup\\\x80\\Setup.exe", "\\Setup.exe"},
        {932, "C:\\Setup\\\xa0\\Setup.exe", "\\Setup.exe"},
        {932, "C:\\Setup\\\xdf\\Setup.exe", "\\Setup.exe"},
        {932, "C:\\Setup\\\xfd\\Setup.exe", "\\Setup.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.moduleFileName);
        fake::SetAnsiCodePage(c.codePage);
        fake::SetModuleFileName(c.moduleFileName);
        ExpectCleanEnd(Run(), 0);
        EXPECT_TRUE(fake::MessageBoxes().empty());
        ASSERT_EQ(fake::Processes().size(), 1u);
        EXPECT_EQ(fake::Processes().back().application, Workspace() + c.appended);
        EXPECT_EQ(running_.fileBytes, payload_);
        if (c.appended[0] == '\\' || c.appended[0] == '/') {
            EXPECT_EQ(running_.workspaceListing, Names{c.appended.substr(1)})
                << "the program file lies in the workspace under exactly the stub's name";
        }
        EndCase();
    }
}

TEST_F(RunSetupTest, CorruptPayloadRoad)
{
    fake::AddResource(10, 1, {0xE1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    const int result = Run("x");
    EXPECT_EQ(fake::CallNames(kQuiet),
              (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "MessageBoxA"}));
    EXPECT_EQ(OnlyBoxText(), CatalogueText(IDS_PACKAGE_CORRUPT));
    EXPECT_EQ(fake::MessageBoxes()[0].caption, "Quorvane 1.1.2 Setup");
    EXPECT_TRUE(atBox_.windowAlive) << "the progress window stays on screen with the box";
    EXPECT_TRUE(fake::ProgressWindowAlive()) << "and the run never closes it";
    ExpectCleanEnd(result, 0);
}

// The text that both payload fixtures hold (tests/unit/payloads/README.md).
std::vector<uint8_t> LogText()
{
    std::string text;
    for (int n = 0; text.size() < 3000; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "%04d: copied file %d of the setup, %d bytes\r\n", n, n % 37,
                      n * 7919 % 65536);
        text += line;
    }
    text.resize(3000);
    return {text.begin(), text.end()};
}

// How the loader decoded before it required the stream to end at the declared size: raw LZMA1,
// stopped as soon as the buffer is full. Gives the bytes, or nothing when that decoder refused.
std::vector<uint8_t> DecodeUntilFull(const std::vector<uint8_t> &resource)
{
    const uint32_t size = resource[5] | resource[6] << 8 | resource[7] << 16 | resource[8] << 24;
    lzma_options_lzma options = {};
    options.dict_size = size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : size;
    options.lc = resource[0] % 45 % 9;
    options.lp = resource[0] % 45 / 9;
    options.pb = resource[0] / 45;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(size);
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    stream.next_in = resource.data() + 13;
    stream.avail_in = resource.size() - 13;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    while (ret == LZMA_OK && stream.avail_out != 0 && stream.avail_in != 0)
        ret = lzma_code(&stream, LZMA_RUN);
    const bool full = (ret == LZMA_OK || ret == LZMA_STREAM_END) && stream.avail_out == 0;
    lzma_end(&stream);
    return full ? out : std::vector<uint8_t>{};
}

// Only a stream that ends exactly at its declared size runs. Each damaged one gives the corrupt-
// package box, with nothing written or started and nothing left allocated; among them tail flips
// that the loader once decoded without an error, most of them to another program.
TEST_F(RunSetupTest, OnlyAStreamThatEndsAtItsDeclaredSizeRuns)
{
    const std::string fixtures = STUB_SOURCE_DIR "/tests/unit/payloads/";
    const std::vector<uint8_t> good = ReadFile(fixtures + "good-log.payload");
    const std::vector<uint8_t> marked = ReadFile(fixtures + "endmarker-log.payload");
    const std::vector<uint8_t> text = LogText();
    ASSERT_EQ(good.size(), 420u);
    ASSERT_EQ(marked.size(), 448u);
    auto declaring = [](std::vector<uint8_t> resource, uint32_t size) {
        PutLe32(resource, 5, size);
        PutLe32(resource, 9, 0);
        return resource;
    };
    auto cut = [&good](size_t bytes) {
        return std::vector<uint8_t>(good.begin(), good.end() - static_cast<long>(bytes));
    };
    enum Flipped { kNotFlipped, kSameText, kOtherText };
    struct Case {
        const char *what;
        std::vector<uint8_t> resource;
        bool runs;
        Flipped flipped;
    };
    auto flip = [&good](const char *what, size_t fromEnd, int bit, Flipped outcome) {
        std::vector<uint8_t> resource = good;
        resource[resource.size() - fromEnd] ^= static_cast<uint8_t>(1 << bit);
        return Case{what, resource, false, outcome};
    };
    const Case cases[] = {
        {"the good stream", good, true, kNotFlipped},
        {"64 zeros after the stream", Joined(good, std::vector<uint8_t>(64, 0)), true, kNotFlipped},
        {"64 bytes of junk after the stream", Joined(good, RandomBytes(64, 11)), true, kNotFlipped},
        {"an end marker right after the last byte", declaring(marked, 3000), true, kNotFlipped},
        flip("bit 0 of the last byte", 1, 0, kSameText),
        flip("bit 3, 6 bytes from the end", 6, 3, kOtherText),
        flip("bit 7, 18 bytes from the end", 18, 7, kOtherText),
        flip("bit 3, 53 bytes from the end", 53, 3, kOtherText),
        {"cut by its last byte", cut(1), false, kNotFlipped},
        {"cut by 4 bytes", cut(4), false, kNotFlipped},
        {"an end marker one byte early", declaring(marked, 3001), false, kNotFlipped},
        {"the declared size one lower", declaring(good, 2999), false, kNotFlipped},
        {"the declared size one higher", declaring(good, 3001), false, kNotFlipped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.flipped != kNotFlipped) {
            const std::vector<uint8_t> before = DecodeUntilFull(c.resource);
            ASSERT_FALSE(before.empty()) << "the fixture shows a flip the old loader let through";
            EXPECT_EQ(before == text, c.flipped == kSameText);
        }
        fake::AddResource(10, 1, c.resource);
        const int result = Run("a");
        if (c.runs) {
            ASSERT_EQ(fake::Processes().size(), 1u);
            EXPECT_EQ(running_.fileBytes, text);
            EXPECT_TRUE(fake::MessageBoxes().empty());
        } else {
            EXPECT_EQ(fake::CallNames(kQuiet),
                      (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "MessageBoxA"}))
                << "nothing written, nothing started";
            EXPECT_EQ(OnlyBoxText(), CatalogueText(IDS_PACKAGE_CORRUPT));
        }
        ExpectCleanEnd(result, 0);
        EndCase();
    }
}

// A failure other than a taken name ends the attempt at once: no second name is tried, the box
// names the one that failed, and the run attempts to remove it.
TEST_F(RunSetupTest, DirectoryNotCreatedRoad)
{
    struct {
        const char *what;
        int namesTaken;
        DWORD error;
    } const cases[] = {
        {"access denied on the first try", 0, ERROR_ACCESS_DENIED},
        {"path not found on the first try", 0, ERROR_PATH_NOT_FOUND},
        {"access denied after a taken name", 1, ERROR_ACCESS_DENIED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Names candidates = Candidates();
        for (int i = 0; i < c.namesTaken; ++i)
            Take(candidates[i], kEmptyDirectory);
        fake::Fail("CreateDirectoryA", c.namesTaken + 1, c.error);
        const std::string failed = candidates[c.namesTaken];

        const int result = Run();
        Names expected = {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA",
                          "GetTickCount"};
        for (int i = 0; i <= c.namesTaken; ++i)
            expected.insert(expected.end(), {"GetTempFileNameA", "CreateDirectoryA", "GetLastError"});
        expected.insert(expected.end(), {"MessageBoxA", "RemoveDirectoryA"});
        EXPECT_EQ(fake::CallNames(kQuiet), expected);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, failed));
        EXPECT_EQ(Find("RemoveDirectoryA")->args[0], failed);
        EXPECT_TRUE(atBox_.windowAlive);
        EXPECT_EQ(fake::LiveBlocks(), 1u) << "the error text alone";
        EXPECT_EQ(result, 0);
        EndCase();
    }
}

// Setups started within one tick form the same first name; each taken name gives way to the
// next number, and the run takes the first free one. Names held by others stay as they were.
TEST_F(RunSetupTest, TakenWorkspaceNamesGiveWayToTheNext)
{
    struct {
        const char *what;
        int namesTaken;
        Holder holder;
    } const cases[] = {
        {"the first name held by a directory left behind", 1, kFullDirectory},
        {"the first name held by a file", 1, kFile},
        {"past FFFF: 0xC10000 is skipped, ~KT1 comes next", 18, kEmptyDirectory},
        {"the fiftieth of fifty setups started in one tick", 49, kEmptyDirectory},
        {"the last try", 99, kEmptyDirectory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Names candidates = Candidates();
        for (int i = 0; i < c.namesTaken; ++i)
            Take(candidates[i], c.holder);
        const Names before = ListFolder(scratch_);
        const std::string chosen = candidates[c.namesTaken];

        const int result = Run();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(fake::MessageBoxes().empty());
        ASSERT_EQ(fake::Processes().size(), 1u);
        EXPECT_EQ(fake::Processes()[0].application, chosen + "\\Setup.exe");
        EXPECT_EQ(running_.fileBytes, payload_);
        EXPECT_EQ(All("GetTempFileNameA").size(), static_cast<size_t>(c.namesTaken + 1));
        EXPECT_EQ(All("GetLastError").size(), static_cast<size_t>(c.namesTaken));
        EXPECT_EQ(Find("RemoveDirectoryA")->args[0], chosen);
        EXPECT_EQ(ListFolder(scratch_), before) << "only the run's own workspace is removed";
        EXPECT_EQ(fake::LiveBlocks(), 0u);
        EndCase();
    }

    SCOPED_TRACE("the unique numbers across the skip");
    for (int i = 0; i < 18; ++i)
        Take(Candidates()[i], kEmptyDirectory);
    Run();
    const auto tries = All("GetTempFileNameA");
    ASSERT_EQ(tries.size(), 19u);
    EXPECT_EQ(tries[17]->args[2], "0xC0FFFF");
    EXPECT_EQ(tries[18]->args[2], "0xC10001");
}

// Another way the platform may say "exists" counts as taken too.
TEST_F(RunSetupTest, FileExistsErrorCountsAsATakenName)
{
    fake::Fail("CreateDirectoryA", 1, ERROR_FILE_EXISTS);
    ExpectCleanEnd(Run(), 0);
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_EQ(fake::Processes()[0].application, Candidates()[1] + "\\Setup.exe");
}

// After exactly 100 taken names the run gives up: the box names the last one, and the run then
// attempts to remove that directory, which stays because it holds something.
TEST_F(RunSetupTest, EveryWorkspaceNameTakenReportsTheLast)
{
    const Names candidates = Candidates();
    for (size_t i = 0; i < candidates.size(); ++i)
        Take(candidates[i], i + 1 == candidates.size() ? kFullDirectory : kEmptyDirectory);
    const Names before = ListFolder(scratch_);

    const int result = Run();
    EXPECT_EQ(All("GetTempFileNameA").size(), 100u);
    EXPECT_EQ(All("CreateDirectoryA").size(), 100u);
    EXPECT_EQ(Find("CreateFileA"), nullptr);
    EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, candidates.back()));
    ASSERT_EQ(All("RemoveDirectoryA").size(), 1u);
    EXPECT_EQ(Find("RemoveDirectoryA")->args[0], candidates.back());
    EXPECT_EQ(ListFolder(scratch_), before);
    EXPECT_EQ(fake::LiveBlocks(), 1u) << "the error text alone";
    EXPECT_EQ(result, 0);
}

TEST_F(RunSetupTest, FileNotCreatedRoad)
{
    fake::Fail("CreateFileA", 1);
    const int result = Run();
    EXPECT_EQ(fake::CallNames(kQuiet),
              (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA",
                     "GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "GetModuleFileNameA",
                     "GetCPInfo", "CreateFileA", "MessageBoxA", "RemoveDirectoryA"}));
    EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, PayloadFile()));
    EXPECT_TRUE(atBox_.workspaceExists) << "the box comes before any clean-up";
    EXPECT_TRUE(atBox_.windowAlive);
    ExpectCleanEnd(result, 1);
}

TEST_F(RunSetupTest, LaunchFailedRoad)
{
    fake::Fail("CreateProcessA", 1);
    const int result = Run("a");
    EXPECT_EQ(fake::CallNames(kQuiet),
              (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA",
                     "GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "GetModuleFileNameA",
                     "GetCPInfo", "CreateFileA", "WriteFile", "CloseHandle", "DestroyWindow",
                     "CreateProcessA", "DeleteFileA", "RemoveDirectoryA"}));
    EXPECT_TRUE(fake::MessageBoxes().empty()) << "a failed launch is not reported";
    ExpectCleanEnd(result, 0);
}

// A clean-up call that fails leaves its file or folder behind and stops none of the later steps.
TEST_F(RunSetupTest, FailedCleanUpStillRunsTheLaterEndSteps)
{
    struct {
        const char *fails;
        Names left;
    } const cases[] = {
        {"DeleteFileA", {"~KTFFEE.TMP", "~KTFFEE.TMP/Setup.exe"}},
        {"RemoveDirectoryA", {"~KTFFEE.TMP"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails);
        fake::Fail(c.fails, 1);
        const int result = Run();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fake::Processes().size(), 1u);
        EXPECT_NE(Find("DeleteFileA"), nullptr);
        EXPECT_NE(Find("RemoveDirectoryA"), nullptr);
        EXPECT_EQ(fake::Calls().back().name, "LocalFree");
        EXPECT_EQ(fake::LiveBlocks(), 0u) << "the payload buffer is released all the same";
        Names left = ListFolder(scratch_);
        for (const std::string &inner : ListFolder(fake::HostPath(Workspace())))
            left.push_back("~KTFFEE.TMP/" + inner);
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(fake::MessageBoxes().empty());
        EndCase();
    }
}

// Whichever call fails, the run ends with 0, at most one box, nothing released twice, no file
// left open, and nothing left but the error text and what a failed clean-up call could not take.
// (A handle the platform will not close keeps its file open: neither started nor deleted.)
TEST_F(RunSetupTest, AnyFailingCallEndsTheRunCleanly)
{
    for (const std::string &call : fake::FailableCalls()) {
        if (call == "CloseHandle")
            continue;
        SCOPED_TRACE(call + " fails every time");
        fake::Fail(call);
        EXPECT_EQ(Run("a"), 0);
        EXPECT_LE(fake::MessageBoxes().size(), 1u);
        if (call != "LocalFree") {
            EXPECT_LE(fake::LiveBlocks(), g_errorText != nullptr ? 1u : 0u);
        }
        if (call != "DeleteFileA" && call != "RemoveDirectoryA") {
            EXPECT_EQ(ListFolder(scratch_), Names{});
        }
        EndCase();
    }
}

TEST_F(RunSetupTest, FailedFormattingShowsNoBoxAndStillCleansUp)
{
    fake::Fail("CreateFileA", 1);
    fake::Fail("FormatMessageA", 1);
    const int result = Run();
    EXPECT_TRUE(fake::MessageBoxes().empty());
    EXPECT_EQ(g_errorText, nullptr);
    ExpectCleanEnd(result, 0);
}

TEST_F(RunSetupTest, MissingProgressWindowIsNoFailure)
{
    fake::Fail("CreateDialogParamA", 1);
    ExpectCleanEnd(Run(), 0);
    EXPECT_EQ(fake::Processes().size(), 1u);
    EXPECT_EQ(Find("ShowWindow")->args[0], "<null>");
}

// A payload file path that would not fit in its buffer is reported whole, and nothing is written.
TEST_F(RunSetupTest, TooLongPayloadFilePathIsReportedNotOverrun)
{
    const std::string name = std::string(MAX_PATH - 1 - 1 - 3 - Workspace().size(), 'n');
    struct {
        const char *what;
        std::string stubName;
        bool fits;
    } const cases[] = {
        {"exactly 259 characters fit", name + ".ex", true},
        {"260 do not", name + ".exe", false},
        {"far too long", std::string(250, 'z') + ".exe", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::SetModuleFileName("C:\\" + c.stubName);
        const int result = Run();
        if (c.fits) {
            EXPECT_EQ(fake::Processes().size(), 1u);
            ExpectCleanEnd(result, 0);
        } else {
            EXPECT_EQ(Find("CreateFileA"), nullptr);
            EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, Workspace() + "\\" + c.stubName));
            EXPECT_TRUE(atBox_.workspaceExists);
            ExpectCleanEnd(result, 1);
        }
        EndCase();
    }
}

TEST_F(RunSetupTest, UnusableModuleFileNameIsAFileThatCannotBeCreated)
{
    struct {
        const char *what;
        bool fail;
        std::string name;
    } const cases[] = {
        {"cut to the buffer, no terminator", false, "C:\\" + std::string(300, 'm') + ".exe"},
        {"the call fails", true, "C:\\Setup.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::SetModuleFileName(c.name);
        if (c.fail)
            fake::Fail("GetModuleFileNameA", 1);
        const int result = Run();
        EXPECT_EQ(Find("CreateFileA"), nullptr);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, Workspace()));
        ExpectCleanEnd(result, 1);
        EndCase();
    }
}

// Without a workspace name the box names the temporary path the platform gave, so the user can
// tell which folder is wrong; without a usable temporary path it names nothing, rather than
// putting the workspace in the current directory.
TEST_F(RunSetupTest, WithoutAWorkspaceNameTheBoxNamesTheTemporaryPath)
{
    const std::string missing = scratch_ + "\\missing\\";
    struct {
        const char *what;
        std::string tempPath;
        const char *fails;
        bool shown;
    } const cases[] = {
        {"the temporary path names no folder", missing, nullptr, true},
        {"forming the name fails", "", "GetTempFileNameA", true},
        {"the temporary path call fails", "", "GetTempPathA", false},
        {"the temporary path is longer than the buffer", "C:\\" + std::string(300, 't') + "\\",
         nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.tempPath.empty())
            fake::SetTempPath(c.tempPath);
        if (c.fails != nullptr)
            fake::Fail(c.fails, 1);
        const std::string tempPath = c.tempPath.empty() ? scratch_ + "\\" : c.tempPath;
        const int result = Run();
        EXPECT_EQ(Find("CreateDirectoryA"), nullptr);
        EXPECT_EQ(Find("RemoveDirectoryA"), nullptr) << "no workspace name was formed";
        EXPECT_EQ(All("GetTempFileNameA").size(), c.shown ? 1u : 0u);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, c.shown ? tempPath : ""));
        ExpectCleanEnd(result, 1);
        EndCase();
    }
}

// Paths that the ANSI code page cannot hold, held by the platform in wide form: GetTempPathA and
// GetModuleFileNameA give '?' for each character the code page lacks (a look-alike where one
// exists), and the ANSI file calls refuse such a path. The run forms the path again from its
// short form and goes on along the same road; a path that fits makes exactly today's calls.
class OutsideTheCodePageTest : public RunSetupTest {
protected:
    static std::u16string Wide(const std::string &ascii) { return {ascii.begin(), ascii.end()}; }

    // A folder ("name/") or a file under the scratch folder, by its host name (UTF-8), with the
    // folders above it.
    void Make(const std::string &relative) const
    {
        const std::string path = scratch_ + "/" + relative;
        for (size_t at = path.find('/', scratch_.size() + 1); at != std::string::npos;
             at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        if (path.back() != '/')
            std::fclose(std::fopen(path.c_str(), "w"));
    }

    // Everything under the scratch folder, so a case can show that the run left it as it was.
    Names Tree(const std::string &relative = "") const
    {
        Names all;
        for (const std::string &name : ListFolder(scratch_ + "/" + relative)) {
            all.push_back(relative + name);
            for (const std::string &inner : Tree(relative + name + "/"))
                all.push_back(inner);
        }
        return all;
    }

    // A case's paths in wide form; an empty one leaves the fixture's ASCII one.
    static void HoldWide(const std::u16string &tempPath, const std::u16string &moduleFileName)
    {
        if (!tempPath.empty())
            fake::SetTempPathW(tempPath);
        if (!moduleFileName.empty())
            fake::SetModuleFileNameW(moduleFileName);
    }

    static Names Retry(const char *wideCall, bool shortForm = true, bool converted = true)
    {
        Names calls = {"GetModuleHandleA", "GetProcAddress", wideCall};
        if (shortForm)
            calls.insert(calls.end(), {"GetModuleHandleA", "GetProcAddress", "GetShortPathNameW"});
        if (converted)
            calls.push_back("WideCharToMultiByte");
        return calls;
    }
};

TEST_F(OutsideTheCodePageTest, ShortFormsTakeThePlaceOfWhatTheCodePageCannotHold)
{
    const std::u16string root = Wide(scratch_);
    const Names kTemp = Retry("GetTempPathW"), kModule = Retry("GetModuleFileNameW");
    struct {
        const char *what;
        std::u16string tempPath, moduleFileName; // empty: the fixture's ASCII ones
        std::vector<std::pair<std::u16string, std::u16string>> shortNames;
        Names made;
        std::string tempUsed, component;
        Names afterTempPath, afterCodePage;
    } const cases[] = {
        {"TEMP in a Cyrillic folder", root + u"\\Пользователь\\Temp\\", u"",
         {{u"Пользователь", u"____~JYX"}}, {"____~JYX/Temp/"},
         scratch_ + "\\____~JYX\\Temp\\", "\\Setup.exe", kTemp, {}},
        {"TEMP in a Chinese folder", root + u"\\用户\\", u"", {{u"用户", u"__~~~YUK"}},
         {"__~~~YUK/"}, scratch_ + "\\__~~~YUK\\", "\\Setup.exe", kTemp, {}},
        {"a setup with a Cyrillic name", u"", root + u"\\Установка.exe",
         {{u"Установка.exe", u"____~OHF.EXE"}}, {"____~OHF.EXE"}, scratch_ + "\\",
         "\\____~OHF.EXE", {}, kModule},
        {"a setup with a Cyrillic name in a Chinese folder, TEMP in a Cyrillic one",
         root + u"\\Пользователь\\", root + u"\\用户\\Установка программы.exe",
         {{u"Пользователь", u"____~JYX"}, {u"用户", u"__~~~YUK"},
          {u"Установка программы.exe", u"____~Y2G.EXE"}},
         {"____~JYX/", "__~~~YUK/____~Y2G.EXE"}, scratch_ + "\\____~JYX\\", "\\____~Y2G.EXE",
         kTemp, kModule},
        // Only the setup's own name goes into the payload file path: nothing to form again.
        {"an ASCII-named setup in a Cyrillic folder", u"", root + u"\\Пользователь\\Setup.exe",
         {}, {}, scratch_ + "\\", "\\Setup.exe", {}, {}},
        // The '?' of this prefix is no character of a name.
        {"a temporary path with the \\\\?\\ prefix", u"\\\\?\\" + root + u"\\", u"", {}, {},
         "\\\\?\\" + scratch_ + "\\", "\\Setup.exe", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HoldWide(c.tempPath, c.moduleFileName);
        for (const auto &s : c.shortNames)
            fake::SetShortName(s.first, s.second);
        for (const std::string &m : c.made)
            Make(m);
        const Names before = Tree();
        const std::string workspace = c.tempUsed + "~KTFFEE.TMP";
        fake::OnProgramRun([&](const fake::ProcessStarted &p) {
            running_.fileBytes = ReadFile(fake::HostPath(p.application));
            running_.workspaceListing = ListFolder(fake::HostPath(workspace));
        });

        const int result = Run("/S a");
        EXPECT_EQ(fake::CallNames(kQuiet), RanRoad(c.afterTempPath, c.afterCodePage));
        EXPECT_EQ(Find("CreateDirectoryA")->args[0], workspace);
        ASSERT_EQ(fake::Processes().size(), 1u);
        EXPECT_EQ(fake::Processes()[0].application, workspace + c.component);
        EXPECT_EQ(fake::Processes()[0].commandLine, "/S a");
        EXPECT_EQ(running_.fileBytes, payload_);
        EXPECT_EQ(running_.workspaceListing, Names{c.component.substr(1)});
        for (const auto &call : fake::Calls()) {
            if (call.name == "GetModuleHandleA") {
                EXPECT_EQ(call.args[0], "KERNEL32.DLL");
            }
            if (call.name == "GetProcAddress") {
                EXPECT_EQ(call.args[0], "kernel32");
            }
            if (call.name == "WideCharToMultiByte") {
                EXPECT_EQ((Names{call.args[0], call.args[1], call.args[5], call.args[6]}),
                          (Names{"0", "0x400", "<null>", "used"}))
                    << "the ANSI code page, no best fit, the used-default flag read";
            }
        }
        EXPECT_TRUE(fake::MessageBoxes().empty());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Tree(), before) << "nothing of the run is left";
        EXPECT_EQ(fake::LiveBlocks(), 0u);
        EndCase();
    }
}

// Where no short form fits (short names off on the volume, a look-alike that would name another
// folder) or the platform lacks the wide calls (Windows 95 has some only as stubs that fail), the
// run goes on with the path as the platform gave it, to today's box.
TEST_F(OutsideTheCodePageTest, WithoutAShortFormThatFitsTheBoxNamesThePathAsGiven)
{
    const std::u16string root = Wide(scratch_);
    const std::u16string cyrillic = root + u"\\Пользователь\\";
    const std::string cyrillicAnsi = scratch_ + "\\????????????\\";
    const std::u16string setup = root + u"\\Установка.exe";
    const std::string setupAnsi = "\\?????????.exe";
    struct {
        const char *what;
        std::u16string tempPath, moduleFileName;
        bool shortNames; // the Cyrillic folder's and the setup's
        std::function<void()> arrange;
        Names made;
        UINT box;
        std::string insert;
        Names retry;
    } const cases[] = {
        {"short names off for the temporary folder", cyrillic, u"", false, [] {}, {"Пользователь/"},
         IDS_NO_TEMP_DIR, cyrillicAnsi, Retry("GetTempPathW")},
        // Ł has a look-alike in code page 1252, which the platform's ANSI calls use, and a folder
        // of that name is somebody else's.
        {"a look-alike is no fit", root + u"\\Łukasz\\用户\\", u"", false,
         [] { fake::SetShortName(u"用户", u"__~~~YUK"); }, {"Łukasz/__~~~YUK/", "Lukasz/__~~~YUK/"},
         IDS_NO_TEMP_DIR, scratch_ + "\\Lukasz\\??\\", Retry("GetTempPathW")},
        {"no GetTempPathW", cyrillic, u"", true,
         [] { fake::SetKernelExport("GetTempPathW", nullptr); }, {"____~JYX/"}, IDS_NO_TEMP_DIR,
         cyrillicAnsi, {"GetModuleHandleA", "GetProcAddress"}},
        {"GetTempPathW present but failing", cyrillic, u"", true,
         [] { fake::Fail("GetTempPathW", 0, ERROR_CALL_NOT_IMPLEMENTED); }, {"____~JYX/"},
         IDS_NO_TEMP_DIR, cyrillicAnsi, Retry("GetTempPathW", false, false)},
        {"no GetShortPathNameW", cyrillic, u"", true,
         [] { fake::SetKernelExport("GetShortPathNameW", nullptr); }, {"____~JYX/"},
         IDS_NO_TEMP_DIR, cyrillicAnsi,
         {"GetModuleHandleA", "GetProcAddress", "GetTempPathW", "GetModuleHandleA", "GetProcAddress"}},
        {"GetShortPathNameW failing", cyrillic, u"", true,
         [] { fake::Fail("GetShortPathNameW", 0, ERROR_CALL_NOT_IMPLEMENTED); }, {"____~JYX/"},
         IDS_NO_TEMP_DIR, cyrillicAnsi, Retry("GetTempPathW", true, false)},
        {"the conversion failing", cyrillic, u"", true,
         [] { fake::Fail("WideCharToMultiByte", 0, ERROR_INSUFFICIENT_BUFFER); }, {"____~JYX/"},
         IDS_NO_TEMP_DIR, cyrillicAnsi, Retry("GetTempPathW")},
        {"short names off for the setup's name", u"", setup, false, [] {}, {"Установка.exe"},
         IDS_NO_TEMP_FILE, setupAnsi, Retry("GetModuleFileNameW")},
        {"no GetModuleFileNameW", u"", setup, true,
         [] { fake::SetKernelExport("GetModuleFileNameW", nullptr); }, {"____~OHF.EXE"},
         IDS_NO_TEMP_FILE, setupAnsi, {"GetModuleHandleA", "GetProcAddress"}},
        {"GetModuleFileNameW present but failing", u"", setup, true,
         [] { fake::Fail("GetModuleFileNameW", 0, ERROR_CALL_NOT_IMPLEMENTED); }, {"____~OHF.EXE"},
         IDS_NO_TEMP_FILE, setupAnsi, Retry("GetModuleFileNameW", false, false)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HoldWide(c.tempPath, c.moduleFileName);
        if (c.shortNames) {
            fake::SetShortName(u"Пользователь", u"____~JYX");
            fake::SetShortName(u"Установка.exe", u"____~OHF.EXE");
        }
        c.arrange();
        for (const std::string &m : c.made)
            Make(m);
        const Names before = Tree();

        const int result = Run();
        Names expected = {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"};
        if (c.box == IDS_NO_TEMP_DIR) {
            expected.insert(expected.end(), c.retry.begin(), c.retry.end());
            expected.insert(expected.end(), {"GetTickCount", "GetTempFileNameA", "MessageBoxA"});
            EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, c.insert));
        } else {
            expected.insert(expected.end(), {"GetTickCount", "GetTempFileNameA", "CreateDirectoryA",
                                             "GetModuleFileNameA", "GetCPInfo"});
            expected.insert(expected.end(), c.retry.begin(), c.retry.end());
            expected.insert(expected.end(), {"CreateFileA", "MessageBoxA", "RemoveDirectoryA"});
            EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, Workspace() + c.insert));
        }
        EXPECT_EQ(fake::CallNames(kQuiet), expected);
        EXPECT_TRUE(fake::Processes().empty());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Tree(), before) << "nothing written anywhere, the look-alike folder included";
        EXPECT_EQ(fake::LiveBlocks(), 1u) << "the error text alone";
        EndCase();
    }
}

// With zero low bits the platform would create a file under the name before the directory.
TEST_F(RunSetupTest, TickCountWithZeroLowBitsStillNamesAFreshDirectory)
{
    fake::SetTickCount(0x00050000);
    ExpectCleanEnd(Run(), 0);
    EXPECT_EQ(Find("GetTempFileNameA")->args[2], "0x50001");
    EXPECT_EQ(fake::Processes().size(), 1u);
    EXPECT_TRUE(fake::MessageBoxes().empty());
}

// A truncated program must never be launched, not even one byte short.
TEST_F(RunSetupTest, FailedOrShortWriteIsAFileThatCannotBeCreated)
{
    for (bool shortWrite : {false, true}) {
        SCOPED_TRACE(shortWrite ? "one byte short" : "failed write");
        if (shortWrite)
            fake::ShortWrite(static_cast<DWORD>(payload_.size() - 1));
        else
            fake::Fail("WriteFile", 1);
        const int result = Run();
        EXPECT_TRUE(fake::Processes().empty());
        EXPECT_EQ(Find("DestroyWindow"), nullptr);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, PayloadFile()));
        EXPECT_TRUE(atBox_.fileExists);
        EXPECT_NE(Find("DeleteFileA"), nullptr);
        ExpectCleanEnd(result, 1);
        EndCase();
    }
}

TEST_F(RunSetupTest, StartUpHandsTheTailOfTheRealCommandLineOn)
{
    fake::SetCommandLine("\"C:\\Setup\\Setup.exe\"  /S \"D=C:\\x y\"");
    fake::SetStartupInfo(STARTF_USESHOWWINDOW, SW_HIDE);
    try {
        StartUp();
    } catch (const fake::ExitCalled &exit) {
        EXPECT_EQ(exit.code, 0u);
    }
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_EQ(fake::Processes()[0].commandLine, "/S \"D=C:\\x y\"");
    EXPECT_EQ(Find("ShowWindow")->args[1], "5");
    EXPECT_EQ(ListFolder(scratch_), Names{});
}

// Setups packed with options: the same run, a command line with the wizard's name in front, the
// exit code of each road.
class SetupOptionsTest : public RunSetupTest {
protected:
    void Arrange() override
    {
        RunSetupTest::Arrange();
        if (withBlock_)
            fake::AddResource(10, 1, Joined(resource_, OptionsBlock(options_, ~options_)));
    }

    void Pack(DWORD options)
    {
        withBlock_ = true;
        options_ = options;
        EndCase();
    }

    bool withBlock_ = false;
    DWORD options_ = 0;
};

TEST_F(SetupOptionsTest, WizardNameFirstPutsTheQuotedPathBeforeTheTail)
{
    for (const char *tail : {"/S /D=C:\\Program Files\\Product", ""}) {
        SCOPED_TRACE(tail);
        Pack(kOptionWizardNameFirst);
        const int result = Run(tail);
        EXPECT_EQ(fake::CallNames(kQuiet), RanRoad()) << "the calls of a setup without options";
        ASSERT_EQ(fake::Processes().size(), 1u);
        EXPECT_EQ(fake::Processes()[0].application, PayloadFile());
        EXPECT_EQ(fake::Processes()[0].commandLine,
                  "\"" + PayloadFile() + "\"" + (*tail ? std::string(" ") + tail : ""));
        ExpectCleanEnd(result, 0); // the command line's block released too
    }
}

// Each road's exit code with --pass-exit-code, and 0 on every road without it (no block, or a
// block with only the other option).
TEST_F(SetupOptionsTest, PassExitCodeGivesEachRoadsCode)
{
    struct Case {
        const char *road;
        std::function<void()> arrange;
        DWORD exitCode;
        int errorBlocks; // the formatted error text left on the heap
    } cases[] = {
        {"the wizard exits with 7", [] { fake::SetProgramExitCode(7); }, 7, 0},
        {"the wizard exits with 0", [] {}, 0, 0},
        {"the wizard exits with 0xC0000005", [] { fake::SetProgramExitCode(0xC0000005); }, 0xC0000005, 0},
        {"the wizard cannot be started (not a program)",
         [] { fake::Fail("CreateProcessA", 1, 193); }, 193, 0},
        {"the wizard needs elevation", [] { fake::Fail("CreateProcessA", 1, 740); }, 740, 0},
        {"its exit code cannot be read", [] { fake::Fail("GetExitCodeProcess", 1, 6); }, 6, 0},
        {"the file cannot be created", [] { fake::Fail("CreateFileA", 1, 5); }, 5, 1},
        {"the disk is full", [] { fake::Fail("WriteFile", 1, 112); }, 112, 1},
        {"a short write", [this] { fake::ShortWrite(static_cast<DWORD>(payload_.size() - 1)); }, 29, 1},
        {"the folder cannot be created", [] { fake::Fail("CreateDirectoryA", 1, 5); }, 5, 1},
        {"every workspace name taken", [] { fake::Fail("CreateDirectoryA", 0, ERROR_ALREADY_EXISTS); },
         ERROR_ALREADY_EXISTS, 1},
        {"no temporary path", [] { fake::Fail("GetTempPathA", 1, 3); }, 3, 1},
        {"no workspace name", [] { fake::Fail("GetTempFileNameA", 1, 267); }, 267, 1},
        {"a failure whose call set no error", [] { fake::Fail("CreateFileA", 1, 0); }, ERROR_INTERNAL_ERROR, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.road);
        for (DWORD options : {static_cast<DWORD>(kOptionPassExitCode),
                              static_cast<DWORD>(kOptionPassExitCode | kOptionWizardNameFirst),
                              static_cast<DWORD>(kOptionWizardNameFirst), 0xFFFFFFFFu /* no block */}) {
            SCOPED_TRACE(options);
            withBlock_ = options != 0xFFFFFFFFu;
            options_ = options;
            EndCase();
            c.arrange();
            const int result = Run("/S");
            const bool passes = withBlock_ && (options & kOptionPassExitCode);
            EXPECT_EQ(static_cast<DWORD>(result), passes ? c.exitCode : 0u);
            EXPECT_EQ(ListFolder(scratch_), Names{});
            EXPECT_EQ(fake::LiveBlocks(), static_cast<size_t>(c.errorBlocks));
            if (!passes) {
                EXPECT_EQ(Find("GetExitCodeProcess"), nullptr);
            }
        }
    }
    withBlock_ = false;
    EndCase();
}

// The corrupt package: 1392 with the option; a block that is no longer intact cannot say whether
// it held the option, and its road passes 1392 too; a setup without options exits with 0.
TEST_F(SetupOptionsTest, CorruptPackageExitsWithErrorFileCorrupt)
{
    const std::vector<uint8_t> good = resource_;
    resource_.pop_back(); // the stream cut
    Pack(kOptionPassExitCode);
    EXPECT_EQ(Run("/S"), static_cast<int>(ERROR_FILE_CORRUPT));
    EXPECT_EQ(OnlyBoxText(), CatalogueText(IDS_PACKAGE_CORRUPT));
    EXPECT_EQ(ListFolder(scratch_), Names{});

    Pack(kOptionWizardNameFirst);
    EXPECT_EQ(Run("/S"), 0);
    EXPECT_EQ(OnlyBoxText(), CatalogueText(IDS_PACKAGE_CORRUPT));

    withBlock_ = false;
    resource_ = Joined(good, OptionsBlock(kOptionPassExitCode, ~kOptionPassExitCode));
    resource_[good.size()] = 'R'; // the marker damaged: "ROPT"
    EndCase();
    EXPECT_EQ(Run("/S"), static_cast<int>(ERROR_FILE_CORRUPT));
    EXPECT_EQ(OnlyBoxText(), CatalogueText(IDS_PACKAGE_CORRUPT));
    EXPECT_TRUE(fake::Processes().empty());
    resource_ = good;
}

// The command line's block that cannot be allocated ends the run as a failed launch would.
TEST_F(SetupOptionsTest, CommandLineThatCannotBeAllocatedIsAFailedLaunch)
{
    Pack(kOptionWizardNameFirst | kOptionPassExitCode);
    Run("/S");
    const int allocations = static_cast<int>(All("LocalAlloc").size());
    Pack(kOptionWizardNameFirst | kOptionPassExitCode);
    fake::Fail("LocalAlloc", allocations, 8);
    const int result = Run("/S");
    EXPECT_EQ(result, 8);
    EXPECT_TRUE(fake::Processes().empty());
    EXPECT_EQ(Find("DestroyWindow") != nullptr, true);
    EXPECT_EQ(ListFolder(scratch_), Names{});
    EXPECT_EQ(fake::LiveBlocks(), 0u);
}

} // namespace
