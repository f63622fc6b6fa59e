#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "launcher/launcher.h"
#include "launcher/paths.h"
#include "payload/payload.h"
#include "platform/module.h"
#include "startup/startup.h"
#include "support.h"
#include "ui/ui.h"
#include "payload_encoder.h"

#include <lzma.h>

namespace {

// Heap and resource calls are checked on their own; the rest is the run's visible sequence.
const Names kQuiet = {"LocalAlloc",   "LocalFree",      "FindResourceExA", "LoadResource",
                      "LockResource", "SizeofResource", "LoadStringA",     "FormatMessageA"};

// The parts of that sequence that every run past the temporary path goes through.
// Is the token elevated? (ADVAPI32 from the system directory.)
const Names kElevationCheck = {"GetSystemDirectoryA", "LoadLibraryA",      "GetProcAddress",
                               "GetProcAddress",      "GetCurrentProcess", "OpenProcessToken",
                               "GetTokenInformation", "CloseHandle"};
// The same when elevated, with the descriptor made for the workspace.
const Names kElevatedCheck = {
    "GetSystemDirectoryA", "LoadLibraryA",
    "GetProcAddress",      "GetProcAddress",
    "GetCurrentProcess",   "OpenProcessToken",
    "GetTokenInformation", "CloseHandle",
    "GetProcAddress",      "ConvertStringSecurityDescriptorToSecurityDescriptorA"};
// Then NTDLL's calls that create the workspace held, found once.
const Names kNtdllCalls = {"GetModuleHandleA", "GetProcAddress", "GetModuleHandleA",
                           "GetProcAddress"};
// The elevated run's workspace, created and held in one call, by its NT name.
const Names kCreateHeld = {"GetFullPathNameA", "MultiByteToWideChar", "NtCreateFile"};
// The payload file written new, then held and checked.
const Names kWriteAndHold = {"CreateFileA",        "GetFileInformationByHandle",
                             "WriteFile",          "CloseHandle",
                             "CreateFileA",        "GetFileInformationByHandle",
                             "CreateFileMappingA", "MapViewOfFile",
                             "UnmapViewOfFile",    "CloseHandle"};
// The run's own file deleted through a handle on it, once the held one is closed.
const Names kDeleteOwnFile = {
    "GetModuleHandleA",           "GetProcAddress", "CreateFileA", "GetFileInformationByHandle",
    "SetFileInformationByHandle", "CloseHandle"};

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
        return Sequence({{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"},
                         afterTempPath,
                         kElevationCheck,
                         {"GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "CreateFileA",
                          "FreeLibrary", "GetModuleFileNameA", "GetCPInfo"},
                         afterCodePage,
                         kWriteAndHold,
                         {"DestroyWindow", "CreateProcessA", "WaitForSingleObject", "CloseHandle"},
                         kDeleteOwnFile,
                         {"CloseHandle", "RemoveDirectoryA"}});
    }

    // The calls up to a directory created (the first try) and the payload file path formed.
    static Names UpToThePath()
    {
        return Sequence({{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"},
                         kElevationCheck,
                         {"GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "CreateFileA",
                          "FreeLibrary", "GetModuleFileNameA", "GetCPInfo"}});
    }

    // The arguments of the first call of `name`, or a mark that it was not made.
    Names Args(const std::string &name) const
    {
        const fake::Call *call = Find(name);
        return call != nullptr ? call->args : Names{"<not called>"};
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
    EXPECT_EQ(Args("CreateDialogParamA"), (Names{"0x400000", "#1", "<null>", "0"}));
    EXPECT_EQ(Args("ShowWindow"), (Names{"dialog", "5"})) << "SW_SHOW, whatever the show state";
    EXPECT_EQ(Args("GetTempFileNameA"), (Names{scratch_ + "\\", "~KT", "0xC0FFEE"}));
    EXPECT_EQ(Args("CreateDirectoryA"), (Names{Workspace(), "<null>"}));
    EXPECT_EQ(Args("GetCPInfo"), (Names{"0"})) << "the ANSI code page";
    // Written new with no sharing; held for reading, sharing read only, the name not followed;
    // opened for deletion alone at the end, sharing everything (held_file.h).
    // The workspace held too, sharing no deletion, from its creation to its removal.
    const auto opened = All("CreateFileA");
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[0]->args,
              (Names{Workspace(), "0x1", "3", "<null>", "3", "0x2000000", "<null>"}));
    EXPECT_EQ(opened[1]->args,
              (Names{PayloadFile(), "0x40000000", "0", "<null>", "1", "0x100", "<null>"}));
    EXPECT_EQ(opened[2]->args,
              (Names{PayloadFile(), "0x80000000", "1", "<null>", "3", "0x200000", "<null>"}));
    EXPECT_EQ(opened[3]->args,
              (Names{PayloadFile(), "0x10080", "7", "<null>", "3", "0x200000", "<null>"}));
    const Names disposition = Args("SetFileInformationByHandle");
    EXPECT_EQ(Names(disposition.begin() + (disposition.size() == 3), disposition.end()),
              (Names{"4", "1"}))
        << "FileDispositionInfo, one byte: delete";
    EXPECT_EQ(Args("MapViewOfFile"),
              (Names{"mapping", "0x4", "0", "0", std::to_string(payload_.size())}));
    EXPECT_EQ(Args("WriteFile"), (Names{std::to_string(payload_.size()), "<null>"}));
    EXPECT_EQ(Args("WaitForSingleObject"), (Names{"0x9001", "0xFFFFFFFF"})) << "INFINITE";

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
        // clang-format off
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
    // clang-format on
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
        std::snprintf(line, sizeof line, "%04d: copied file %d of the setup, %d bytes\r\n", n,
                      n % 37, n * 7919 % 65536);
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
    // clang-format off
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
    // clang-format on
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
// names the one that failed, and nothing is removed: the run made no directory.
TEST_F(RunSetupTest, DirectoryNotCreatedRoad)
{
    struct {
        const char *what;
        int namesTaken;
        DWORD error;
        // clang-format off
    } const cases[] = {
        {"access denied on the first try", 0, ERROR_ACCESS_DENIED},
        {"path not found on the first try", 0, ERROR_PATH_NOT_FOUND},
        {"access denied after a taken name", 1, ERROR_ACCESS_DENIED},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Names candidates = Candidates();
        for (int i = 0; i < c.namesTaken; ++i)
            Take(candidates[i], kEmptyDirectory);
        fake::Fail("CreateDirectoryA", c.namesTaken + 1, c.error);
        const std::string failed = candidates[c.namesTaken];

        const Names before = ListFolder(scratch_);
        const int result = Run();
        Names expected =
            Sequence({{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"},
                      kElevationCheck,
                      {"GetTickCount"}});
        for (int i = 0; i <= c.namesTaken; ++i)
            expected.insert(expected.end(),
                            {"GetTempFileNameA", "CreateDirectoryA", "GetLastError"});
        expected.insert(expected.end(), {"FreeLibrary", "MessageBoxA"});
        EXPECT_EQ(fake::CallNames(kQuiet), expected);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, failed));
        EXPECT_EQ(ListFolder(scratch_), before);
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
        // clang-format off
    } const cases[] = {
        {"the first name held by a directory left behind", 1, kFullDirectory},
        {"the first name held by a file", 1, kFile},
        {"past FFFF: 0xC10000 is skipped, ~KT1 comes next", 18, kEmptyDirectory},
        {"the fiftieth of fifty setups started in one tick", 49, kEmptyDirectory},
        {"the last try", 99, kEmptyDirectory},
    };
    // clang-format on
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

// After exactly 100 taken names the run gives up: the box names the last one, and the run
// removes none of them, the empty ones included: each is another run's or a left-over.
TEST_F(RunSetupTest, EveryWorkspaceNameTakenReportsTheLastAndRemovesNone)
{
    const Names candidates = Candidates();
    for (const std::string &name : candidates)
        Take(name, kEmptyDirectory);
    const Names before = ListFolder(scratch_);

    const int result = Run();
    EXPECT_EQ(All("GetTempFileNameA").size(), 100u);
    EXPECT_EQ(All("CreateDirectoryA").size(), 100u);
    EXPECT_EQ(Find("CreateFileA"), nullptr);
    EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, candidates.back()));
    EXPECT_EQ(Find("RemoveDirectoryA"), nullptr);
    EXPECT_EQ(ListFolder(scratch_), before);
    EXPECT_EQ(fake::LiveBlocks(), 1u) << "the error text alone";
    EXPECT_EQ(result, 0);
}

TEST_F(RunSetupTest, FileNotCreatedRoad)
{
    fake::Fail("CreateFileA", 2);
    const int result = Run();
    EXPECT_EQ(fake::CallNames(kQuiet),
              Sequence({UpToThePath(),
                        {"CreateFileA", "MessageBoxA", "CloseHandle", "RemoveDirectoryA"}}));
    EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, PayloadFile()));
    EXPECT_TRUE(atBox_.workspaceExists) << "the box comes before any clean-up";
    EXPECT_TRUE(atBox_.windowAlive);
    ExpectCleanEnd(result, 1);
}

TEST_F(RunSetupTest, LaunchFailedRoad)
{
    fake::Fail("CreateProcessA", 1);
    const int result = Run("a");
    EXPECT_EQ(fake::CallNames(kQuiet), Sequence({UpToThePath(),
                                                 kWriteAndHold,
                                                 {"DestroyWindow", "CreateProcessA", "CloseHandle"},
                                                 kDeleteOwnFile,
                                                 {"CloseHandle", "RemoveDirectoryA"}}));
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
        {"SetFileInformationByHandle", {"~KTFFEE.TMP", "~KTFFEE.TMP/Setup.exe"}},
        {"RemoveDirectoryA", {"~KTFFEE.TMP"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails);
        fake::Fail(c.fails, 1);
        const int result = Run();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fake::Processes().size(), 1u);
        EXPECT_NE(Find(c.fails), nullptr);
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
// (A handle the platform will not close keeps its file open: neither started nor deleted; a
// library or view it will not release stays.)
TEST_F(RunSetupTest, AnyFailingCallEndsTheRunCleanly)
{
    for (const std::string &call : fake::FailableCalls()) {
        if (call == "CloseHandle" || call == "FreeLibrary" || call == "UnmapViewOfFile")
            continue;
        SCOPED_TRACE(call + " fails every time");
        fake::Fail(call);
        EXPECT_EQ(Run("a"), 0);
        EXPECT_LE(fake::MessageBoxes().size(), 1u);
        if (call != "LocalFree") {
            EXPECT_LE(fake::LiveBlocks(), g_errorText != nullptr ? 1u : 0u);
        }
        if (call != "SetFileInformationByHandle" && call != "RemoveDirectoryA") {
            EXPECT_EQ(ListFolder(scratch_), Names{});
        }
        EndCase();
    }
}

TEST_F(RunSetupTest, FailedFormattingShowsNoBoxAndStillCleansUp)
{
    fake::Fail("CreateFileA", 2);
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
        UINT codePage;
        // clang-format off
    } const cases[] = {
        {"exactly 259 characters fit", name + ".ex", true, 1252},
        {"260 do not", name + ".exe", false, 1252},
        {"far too long", std::string(250, 'z') + ".exe", false, 1252},
        // A module file name that fills its buffer and ends in a lone lead byte: the scan for the
        // last separator must stop at the terminator, not step over it into the next buffer.
        {"259 bytes ending in a lead byte", std::string(255, 'n') + "\x83", false, 932},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::SetAnsiCodePage(c.codePage);
        fake::SetModuleFileName("C:\\" + c.stubName);
        const int result = Run();
        if (c.fits) {
            EXPECT_EQ(fake::Processes().size(), 1u);
            ExpectCleanEnd(result, 0);
        } else {
            EXPECT_EQ(All("CreateFileA").size(), 1u) << "the workspace's alone";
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
        EXPECT_EQ(All("CreateFileA").size(), 1u) << "the workspace's alone";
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
        // clang-format off
    } const cases[] = {
        {"the temporary path names no folder", missing, nullptr, true},
        {"forming the name fails", "", "GetTempFileNameA", true},
        {"the temporary path call fails", "", "GetTempPathA", false},
        {"the temporary path is longer than the buffer", "C:\\" + std::string(300, 't') + "\\",
         nullptr, false},
    };
    // clang-format on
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
        // clang-format off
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
    // clang-format on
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
            if (call.name == "GetProcAddress" && call.args[1].back() == 'W') {
                EXPECT_EQ(call.args[0], "kernel32") << call.args[1];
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
    std::u16string emoji = root + u"\\";
    std::string emojiAnsi = scratch_ + "\\";
    for (int i = 0; i < 150; ++i) {
        emoji += u"\U0001F600";
        emojiAnsi += '?';
    }
    emoji += u"\\";
    emojiAnsi += '\\';
    std::u16string emojiSetup = root + u"\\", deep = root + u"\\";
    std::string emojiSetupAnsi = "\\", deepAnsi = scratch_ + "\\", deepShort;
    for (int i = 0; i < 130; ++i) {
        emojiSetup += u"\U0001F600";
        emojiSetupAnsi += '?';
    }
    emojiSetup += u".exe";
    emojiSetupAnsi += ".exe";
    for (int i = 0; i < 40; ++i) {
        deep += u"\u0436\\";
        deepAnsi += "?\\";
        deepShort += "____~ABC.DEF/";
    }
    struct {
        const char *what;
        std::u16string tempPath, moduleFileName;
        bool shortNames; // the Cyrillic folder's and the setup's
        std::function<void()> arrange;
        Names made;
        UINT box;
        std::string insert;
        Names retry;
        // clang-format off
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
        // Each character outside the basic plane is one '?' in the ANSI form but two in the wide
        // one, which then does not fit the buffer: GetTempPathW gives only the size it needs.
        {"a wide temporary path longer than the buffer", emoji, u"", false, [] {}, {},
         IDS_NO_TEMP_DIR, emojiAnsi, Retry("GetTempPathW", false, false)},
        {"a wide setup name longer than the buffer", u"", emojiSetup, false, [] {}, {},
         IDS_NO_TEMP_FILE, emojiSetupAnsi, Retry("GetModuleFileNameW", false, false)},
        // Forty folders named ж: short names longer than the long ones, and together too long.
        {"a short form longer than the buffer", deep, u"", false,
         [] { fake::SetShortName(u"\u0436", u"____~ABC.DEF"); }, {deepShort}, IDS_NO_TEMP_DIR,
         deepAnsi, Retry("GetTempPathW", true, false)},
    };
    // clang-format on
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
        Names expected;
        if (c.box == IDS_NO_TEMP_DIR) {
            expected =
                Sequence({{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"},
                          c.retry,
                          kElevationCheck,
                          {"GetTickCount", "GetTempFileNameA", "FreeLibrary", "MessageBoxA"}});
            EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, c.insert));
        } else {
            expected =
                Sequence({UpToThePath(),
                          c.retry,
                          {"CreateFileA", "MessageBoxA", "CloseHandle", "RemoveDirectoryA"}});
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

// The NT name of a path is the one the file calls form from it: the full path behind "\??\",
// "\??\UNC\" for a server's share, a local device path's prefix taken as "\??\", and a path behind
// "\\?\" as it stands; wide by the ANSI code page. A full path that does not fit is refused.
using NtNameTest = StubTest;

TEST_F(NtNameTest, IsTheNameTheFileCallsForm)
{
    struct {
        const char *what;
        std::string path;
        std::u16string name; // empty: refused
        bool madeFull;       // GetFullPathNameA was asked
        // clang-format off
    } const cases[] = {
        {"a drive path", "C:\\Temp\\~KT1.TMP", u"\\??\\C:\\Temp\\~KT1.TMP", true},
        {"forward slashes", "C:/Temp/~KT1.TMP", u"\\??\\C:\\Temp\\~KT1.TMP", true},
        {"a share", "\\\\server\\share\\Temp\\~KT1.TMP", u"\\??\\UNC\\server\\share\\Temp\\~KT1.TMP",
         true},
        {"a local device path", "\\\\.\\C:\\Temp\\~KT1.TMP", u"\\??\\C:\\Temp\\~KT1.TMP", true},
        {"behind \\\\?\\, as it stands", "\\\\?\\C:\\Temp/x\\~KT1.TMP", u"\\??\\C:\\Temp/x\\~KT1.TMP",
         false},
        {"a share behind \\\\?\\", "\\\\?\\UNC\\server\\share\\~KT1.TMP",
         u"\\??\\UNC\\server\\share\\~KT1.TMP", false},
        {"code page 1252", "C:\\Users\\Zo\xEB\\\x80\\~KT1.TMP", u"\\??\\C:\\Users\\Zo\u00EB\\\u20AC\\~KT1.TMP",
         true},
        {"the longest that fits (259 characters)", "C:\\" + std::string(256, 'x'),
         u"\\??\\C:\\" + std::u16string(256, u'x'), true},
        {"one character more", "C:\\" + std::string(257, 'x'), u"", true},
        // "\??\UNC\" in place of "\\" adds six characters, more than any other road.
        {"the longest share path that fits", "\\\\server\\share\\" + std::string(244, 'x'),
         u"\\??\\UNC\\server\\share\\" + std::u16string(244, u'x'), true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WCHAR name[kNtPathChars];
        const DWORD length = NtPathName(c.path.c_str(), name);
        EXPECT_EQ(std::u16string(name, c.name.empty() ? 0 : length), c.name);
        EXPECT_EQ(length, c.name.size());
        if (c.name.empty()) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        } else {
            EXPECT_EQ(name[length], u'\0');
        }
        bool madeFull = false;
        for (const auto &call : fake::Calls())
            madeFull = madeFull || call.name == "GetFullPathNameA";
        EXPECT_EQ(madeFull, c.madeFull);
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
        EXPECT_NE(Find("SetFileInformationByHandle"), nullptr) << "the run's own file, deleted";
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

// Another process of the same user works in the temporary folder, which is the user's, while a
// setup runs: it plants links and files at the names the run uses, renames and writes over the
// wizard, and puts something else where the workspace was. None of that may start anything but
// the payload, write or delete anything the run did not create, or leave the run's own file behind
// where the run can still reach it.
class NoWayInTest : public RunSetupTest {
protected:
    void Arrange() override
    {
        RunSetupTest::Arrange();
        Put("impostor.exe", "MZ the attacker's program");
        Put("victim/Setup.exe", "the user's own file of that name");
    }

    std::string Impostor() const { return scratch_ + "\\impostor.exe"; }
    std::string Victim() const { return scratch_ + "\\victim\\Setup.exe"; }

    // A file under the scratch folder, by its host name, with the folders above it.
    void Put(const std::string &relative, const std::string &content) const
    {
        const std::string path = scratch_ + "/" + relative;
        for (size_t at = path.find('/', scratch_.size() + 1); at != std::string::npos;
             at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    std::string Content(const std::string &windowsPath) const
    {
        const std::vector<uint8_t> bytes = ReadFile(fake::HostPath(windowsPath));
        return std::string(bytes.begin(), bytes.end());
    }

    // Everything under the scratch folder, links shown as links and not followed.
    Names Everything(const std::string &relative = "") const
    {
        Names all;
        for (const std::string &name : ListFolder(scratch_ + "/" + relative)) {
            struct stat st;
            const std::string path = scratch_ + "/" + relative + name;
            lstat(path.c_str(), &st);
            if (S_ISLNK(st.st_mode)) {
                all.push_back(relative + name + " (link)");
                continue;
            }
            all.push_back(relative + name);
            if (S_ISDIR(st.st_mode)) {
                for (const std::string &inner : Everything(relative + name + "/"))
                    all.push_back(inner);
            }
        }
        return all;
    }

    // The workspace's host path, and a link at a Windows path to a host path.
    std::string HostWorkspace() const { return fake::HostPath(Workspace()); }
    static void Link(const std::string &windowsPath, const std::string &target)
    {
        ASSERT_EQ(symlink(target.c_str(), fake::HostPath(windowsPath).c_str()), 0) << windowsPath;
    }

    // The calls between the temporary path and the tick count: the elevation check.
    Names CheckCalls() const
    {
        Names between;
        bool in = false;
        for (const std::string &name : fake::CallNames(kQuiet)) {
            if (name == "GetTickCount" || name == "FreeLibrary")
                break;
            if (in)
                between.push_back(name);
            in = in || name == "GetTempPathA";
        }
        return between;
    }
};

// An elevated run makes its workspace with the protected access list, created and held in one
// call; any other, as always. Only a run that is elevated and cannot make the descriptor fails, as
// a directory that cannot be created, before it creates anything.
TEST_F(NoWayInTest, AnElevatedRunProtectsItsWorkspaceAnyOtherMakesItAsAlways)
{
    // Owned by the Administrators group; a protected list (nothing inherited from the temporary
    // folder) with full access for SYSTEM and the Administrators group, passed on to what is in it.
    const char *const sddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    const Names kTokenOpened = {"GetSystemDirectoryA", "LoadLibraryA",      "GetProcAddress",
                                "GetProcAddress",      "GetCurrentProcess", "OpenProcessToken"};
    struct {
        const char *what;
        std::function<void()> arrange;
        Names check;
        // "<null>": CreateDirectoryA without security attributes; the protected list: NtCreateFile
        // with its descriptor; empty: no directory is created, the box comes.
        std::string attributes;
        // clang-format off
    } const cases[] = {
        {"Vista and later, not elevated", [] {}, kElevationCheck, "<null>"},
        {"elevated (by its manifest or installer detection; every run under Wine)",
         [] { fake::SetElevation(fake::kElevated); }, Sequence({kElevatedCheck, kNtdllCalls}),
         sddl},
        {"NT 4 to XP: no TokenElevation class", [] { fake::SetElevation(fake::kNoElevationClass); },
         kElevationCheck, "<null>"},
        {"Windows 95: OpenProcessToken is a stub that fails",
         [] { fake::Fail("OpenProcessToken", 0, ERROR_CALL_NOT_IMPLEMENTED); }, kTokenOpened,
         "<null>"},
        {"an ADVAPI32 without GetTokenInformation",
         [] { fake::SetAdvapiExport("GetTokenInformation", nullptr); },
         {"GetSystemDirectoryA", "LoadLibraryA", "GetProcAddress", "GetProcAddress"}, "<null>"},
        {"no ADVAPI32 in the system directory", [] { fake::Fail("LoadLibraryA", 0, 126); },
         {"GetSystemDirectoryA", "LoadLibraryA"}, "<null>"},
        {"no system directory", [] { fake::Fail("GetSystemDirectoryA", 0, 5); },
         {"GetSystemDirectoryA"}, "<null>"},
        {"a system directory just short enough for the library's full name",
         [] { fake::SetSystemDirectory("C:\\" + std::string(243, 'w')); }, kElevationCheck,
         "<null>"},
        {"a system directory too long for it",
         [] { fake::SetSystemDirectory("C:\\" + std::string(244, 'w')); },
         {"GetSystemDirectoryA"}, "<null>"},
        {"elevated, and the descriptor cannot be made",
         [] {
             fake::SetElevation(fake::kElevated);
             fake::Fail("ConvertStringSecurityDescriptorToSecurityDescriptorA", 1, 8);
         },
         Sequence({kElevatedCheck, {"GetLastError"}}), ""},
        // A system that keeps no access lists has none to set (Wine's Windows 95 mode says that
        // it is elevated, and has the call only as a stub).
        {"elevated, and the call a stub",
         [] {
             fake::SetElevation(fake::kElevated);
             fake::Fail("ConvertStringSecurityDescriptorToSecurityDescriptorA", 1,
                        ERROR_CALL_NOT_IMPLEMENTED);
         },
         Sequence({kElevatedCheck, {"GetLastError"}}), "<null>"},
        {"elevated, and no call to make it",
         [] {
             fake::SetElevation(fake::kElevated);
             fake::SetAdvapiExport("ConvertStringSecurityDescriptorToSecurityDescriptorA", nullptr);
         },
         {kElevatedCheck.begin(), kElevatedCheck.end() - 1}, "<null>"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const Names before = Everything();
        const int result = Run();
        EXPECT_EQ(CheckCalls(), c.check);
        if (const fake::Call *load = Find("LoadLibraryA")) {
            const std::string library = load->args[0]; // the call below records a call of its own
            char system[MAX_PATH];
            GetSystemDirectoryA(system, MAX_PATH);
            EXPECT_EQ(library, std::string(system) + "\\ADVAPI32.DLL") << "by its full path";
        }
        if (const fake::Call *token = Find("OpenProcessToken")) {
            EXPECT_EQ(token->args, (Names{"current process", "0x8"})) << "TOKEN_QUERY";
        }
        if (const fake::Call *read = Find("GetTokenInformation")) {
            EXPECT_EQ(read->args[1], "20") << "TokenElevation";
        }
        if (const fake::Call *made = Find("ConvertStringSecurityDescriptorToSecurityDescriptorA")) {
            EXPECT_EQ(made->args, (Names{sddl, "1", "<null>"}));
        }
        const bool loaded = std::find(c.check.begin(), c.check.end(), "GetProcAddress") !=
                            c.check.end();
        EXPECT_EQ(All("FreeLibrary").size(), loaded ? 1u : 0u) << "released once it was loaded";
        if (c.attributes.empty()) {
            EXPECT_EQ(Find("CreateDirectoryA"), nullptr);
            EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, scratch_ + "\\"));
            EXPECT_EQ(Everything(), before) << "nothing created, nothing removed";
            EXPECT_EQ(fake::LiveBlocks(), 1u) << "the error text alone, no descriptor";
            EXPECT_EQ(result, 0);
        } else {
            const bool native = c.attributes != "<null>";
            EXPECT_EQ(Find("CreateDirectoryA") != nullptr, !native);
            EXPECT_EQ(Find("NtCreateFile") != nullptr, native);
            const fake::Call *created = Find(native ? "NtCreateFile" : "CreateDirectoryA");
            ASSERT_NE(created, nullptr);
            EXPECT_EQ(created->args[native ? 3 : 1], c.attributes);
            EXPECT_EQ(fake::Processes().size(), 1u);
            EXPECT_EQ(running_.fileBytes, payload_);
            EXPECT_EQ(Everything(), before);
            EXPECT_EQ(fake::LiveBlocks(), 0u) << "the descriptor released";
            EXPECT_EQ(result, 0);
        }
        EndCase();
    }
}

// An elevated run's workspace is created and held by one call, NtCreateFile, by the NT name that
// the file calls form for the workspace name: nothing else creates or opens it before the
// wizard's file is made in it, and the handle is the workspace's hold until the end steps.
TEST_F(NoWayInTest, AnElevatedRunCreatesItsWorkspaceHeldInOneCall)
{
    fake::SetElevation(fake::kElevated);
    const int result = Run();
    EXPECT_EQ(fake::CallNames(kQuiet),
              Sequence({{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"},
                        kElevatedCheck,
                        kNtdllCalls,
                        {"GetTickCount", "GetTempFileNameA"},
                        kCreateHeld,
                        {"FreeLibrary", "GetModuleFileNameA", "GetCPInfo"},
                        kWriteAndHold,
                        {"DestroyWindow", "CreateProcessA", "WaitForSingleObject", "CloseHandle"},
                        kDeleteOwnFile,
                        {"CloseHandle", "RemoveDirectoryA"}}));
    EXPECT_EQ(Args("GetModuleHandleA"), (Names{"NTDLL.DLL"}));
    Names found;
    for (const fake::Call *c : All("GetProcAddress")) {
        if (c->args[0] == "ntdll")
            found.push_back(c->args[1]);
    }
    EXPECT_EQ(found, (Names{"NtCreateFile", "RtlNtStatusToDosError"})) << "once, before any try";
    EXPECT_EQ(Args("GetFullPathNameA"), (Names{Workspace(), "260"}));
    const Names converted = Args("MultiByteToWideChar");
    EXPECT_EQ(Names(converted.begin(), converted.begin() + 2), (Names{"0", "0x0"}))
        << "the ANSI code page's table, no flags";
    std::string ntName = "\\??\\" + Workspace();
    std::replace(ntName.begin(), ntName.end(), '/', '\\');
    // FILE_LIST_DIRECTORY | SYNCHRONIZE; OBJ_CASE_INSENSITIVE; the protected descriptor;
    // FILE_ATTRIBUTE_NORMAL; sharing read and write, no deletion; FILE_CREATE; FILE_DIRECTORY_FILE
    // | FILE_SYNCHRONOUS_IO_NONALERT.
    EXPECT_EQ(Args("NtCreateFile"),
              (Names{ntName, "0x100001", "0x40", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", "0x80",
                     "3", "2", "0x21"}));
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_EQ(fake::Processes()[0].application, PayloadFile());
    EXPECT_EQ(running_.workspaceListing, Names{"Setup.exe"});
    EXPECT_EQ(running_.fileBytes, payload_);
    EXPECT_EQ(Everything(), (Names{"impostor.exe", "victim", "victim/Setup.exe"}));
    EXPECT_EQ(fake::LiveBlocks(), 0u) << "the descriptor released";
    EXPECT_EQ(result, 0);
}

// From the moment an elevated run's workspace exists until the wizard has been started from it,
// another process of the user, which may rename what lies in its own temporary folder, tries to
// move it away before every call of the run and put a folder of its own in its place, with a DLL
// in it. The held workspace refuses it at every one of those moments.
TEST_F(NoWayInTest, NoMomentLetsAnotherProcessMoveAnElevatedRunsWorkspace)
{
    fake::SetElevation(fake::kElevated);
    bool armed = false;
    Names moments, refused;
    fake::BeforeEachCall([&](const std::string &call) {
        if (armed) {
            moments.push_back(call);
            const DWORD moved = fake::OtherProcessMoves(Workspace(), scratch_ + "\\away");
            if (moved == 0) {
                Put("~KTFFEE.TMP/version.dll", "MZ the attacker's DLL");
            } else {
                refused.push_back(call);
            }
            EXPECT_EQ(moved, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "before " << call;
        }
        // From the directory's creation, whichever call makes it, to the launch.
        if (call == "NtCreateFile" || call == "CreateDirectoryA")
            armed = true;
        if (call == "CreateProcessA")
            armed = false;
    });
    const int result = Run();
    fake::BeforeEachCall(nullptr);
    EXPECT_EQ(refused, moments);
    for (const char *call : {"FreeLibrary", "GetModuleFileNameA", "CreateFileA", "WriteFile",
                             "MapViewOfFile", "DestroyWindow", "CreateProcessA"}) {
        EXPECT_NE(std::find(moments.begin(), moments.end(), call), moments.end()) << call;
    }
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_EQ(running_.workspaceListing, Names{"Setup.exe"}) << "no DLL beside the wizard";
    EXPECT_EQ(running_.fileBytes, payload_);
    EXPECT_EQ(Everything(), (Names{"impostor.exe", "victim", "victim/Setup.exe"}));
    EXPECT_EQ(result, 0);
}

// A name that anything holds is taken for an elevated run as for any other: a folder, a file, or
// a link to a folder of the user's, which the creation does not follow. The run takes the next
// number and touches nothing of what held the name.
TEST_F(NoWayInTest, AnElevatedRunsTakenNamesGiveWayToTheNext)
{
    struct {
        const char *what;
        int taken;
        std::function<void(const std::string &)> take;
        // clang-format off
    } const cases[] = {
        {"a folder left behind, with a file in it", 1,
         [this](const std::string &name) { Take(name, kFullDirectory); }},
        {"a file", 1, [this](const std::string &name) { Take(name, kFile); }},
        {"a link to a folder of the user's", 1,
         [this](const std::string &name) { Link(name, scratch_ + "/victim"); }},
        {"a link to nothing", 1,
         [this](const std::string &name) { Link(name, scratch_ + "/nothing"); }},
        {"99 names, the last try free", 99,
         [this](const std::string &name) { Take(name, kEmptyDirectory); }},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::SetElevation(fake::kElevated);
        const Names candidates = Candidates();
        for (int i = 0; i < c.taken; ++i)
            c.take(candidates[i]);
        const Names before = Everything();
        const int result = Run();
        ASSERT_EQ(fake::Processes().size(), 1u);
        EXPECT_EQ(fake::Processes()[0].application, candidates[c.taken] + "\\Setup.exe");
        EXPECT_EQ(All("NtCreateFile").size(), static_cast<size_t>(c.taken + 1));
        EXPECT_EQ(running_.fileBytes, payload_);
        EXPECT_TRUE(fake::MessageBoxes().empty());
        EXPECT_EQ(Content(Victim()), "the user's own file of that name");
        EXPECT_EQ(Everything(), before) << "only the run's own workspace is removed";
        EXPECT_EQ(result, 0);
        EndCase();
    }
}

// The wizard's file is made new: a name that anything holds, a link to a file outside among them,
// is a file that cannot be created. Nothing is written through the link, and what holds the name
// is not deleted.
TEST_F(NoWayInTest, TheWizardsNameIsNeverWrittenThrough)
{
    struct {
        const char *what;
        std::function<void()> plant;
        // clang-format off
    } const cases[] = {
        {"a link to a file outside", [this] { Link(PayloadFile(), fake::HostPath(Victim())); }},
        {"a link to nothing", [this] { Link(PayloadFile(), scratch_ + "/nothing.exe"); }},
        {"a file", [this] { Put("~KTFFEE.TMP/Setup.exe", "MZ planted"); }},
        {"a folder", [this] { mkdir(fake::HostPath(PayloadFile()).c_str(), 0755); }},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Planted once the workspace exists, before the run makes the file.
        fake::BeforeCall("CreateFileA", 1, c.plant);
        const int result = Run();
        const Names after = Everything();
        EXPECT_TRUE(fake::Processes().empty());
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, PayloadFile()));
        EXPECT_EQ(Content(Victim()), "the user's own file of that name");
        EXPECT_EQ(Find("DeleteFileA"), nullptr);
        EXPECT_EQ(Find("SetFileInformationByHandle"), nullptr)
            << "what holds the name is not the run's";
        EXPECT_NE(Find("RemoveDirectoryA"), nullptr)
            << "the workspace is the run's; it stays if it holds anything";
        EXPECT_TRUE(std::find(after.begin(), after.end(), "~KTFFEE.TMP") != after.end());
        EXPECT_EQ(result, 0);
        EndCase();
    }
}

// From the write until the wizard has ended, no other process can replace, rewrite, rename or
// delete the wizard's file: first the write handle refuses everyone, then the held one every writer
// and every rename or delete, also while the wizard runs. And from its creation until the wizard's
// file is deleted, nobody can move the workspace away to put something else in its place.
TEST_F(NoWayInTest, TheWizardsFileRefusesEveryReplacementUntilTheWizardEnds)
{
    std::vector<std::string> tried;
    auto attack = [this, &tried](const std::string &moment, bool file = true) {
        std::string what = moment + ":";
        if (file) {
            const std::string away = Workspace() + "\\away.exe";
            what += " rename over " +
                    std::to_string(fake::OtherProcessReplaces(PayloadFile(), Impostor())) +
                    ", rename away " +
                    std::to_string(fake::OtherProcessMoves(PayloadFile(), away)) + ", write over " +
                    std::to_string(fake::OtherProcessWrites(PayloadFile(), {'M', 'Z', '!'})) + ",";
        }
        what += " move the workspace " +
                std::to_string(fake::OtherProcessMoves(Workspace(), scratch_ + "\\moved"));
        tried.push_back(what);
    };
    fake::BeforeCall("GetModuleFileNameA", 1, [&] { attack("the workspace made", false); });
    fake::BeforeCall("WriteFile", 1, [&] { attack("while written"); });
    fake::BeforeCall("DestroyWindow", 1, [&] { attack("held, before the launch"); });
    fake::OnProgramRun([&](const fake::ProcessStarted &p) {
        attack("while the wizard runs");
        running_.fileBytes = ReadFile(fake::HostPath(p.application));
    });
    fake::BeforeCall("SetFileInformationByHandle", 1, [&] { attack("deleting it", false); });
    const int result = Run();
    const std::string all = " rename over 32, rename away 32, write over 32, move the workspace 32";
    EXPECT_EQ(tried, (Names{"the workspace made: move the workspace 32", "while written:" + all,
                            "held, before the launch:" + all, "while the wizard runs:" + all,
                            "deleting it: move the workspace 32"}))
        << "ERROR_SHARING_VIOLATION each time";
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_EQ(running_.fileBytes, payload_);
    EXPECT_EQ(Content(Impostor()), "MZ the attacker's program");
    EXPECT_EQ(Everything(), (Names{"impostor.exe", "victim", "victim/Setup.exe"}));
    EXPECT_EQ(result, 0);
}

// In the one moment the run cannot hold the file, between the write handle and the held one,
// another process may change it. The held file is then not the file written, and nothing starts;
// the run deletes the file only where it is still its own.
TEST_F(NoWayInTest, AChangeBetweenTheWriteAndTheHoldIsCaught)
{
    std::vector<uint8_t> flipped = payload_;
    flipped[flipped.size() / 2] ^= 1;
    const Names untouched = {"impostor.exe", "victim", "victim/Setup.exe"};
    struct {
        const char *what;
        std::function<DWORD()> change;
        Names left;
        // clang-format off
    } const cases[] = {
        // The program the attacker renamed over it is not the run's: it stays, with the workspace.
        {"another program renamed over it",
         [this] { return fake::OtherProcessReplaces(PayloadFile(), Impostor()); },
         {"victim", "victim/Setup.exe", "~KTFFEE.TMP", "~KTFFEE.TMP/Setup.exe"}},
        // The same bytes, but not the file the run wrote and will delete: not the run's.
        {"a copy of it renamed over it",
         [this] {
             Put("copy.exe", std::string(payload_.begin(), payload_.end()));
             return fake::OtherProcessReplaces(PayloadFile(), scratch_ + "\\copy.exe");
         },
         Sequence({untouched, {"~KTFFEE.TMP", "~KTFFEE.TMP/Setup.exe"}})},
        {"one byte written over", [&] { return fake::OtherProcessWrites(PayloadFile(), flipped); },
         untouched},
        {"bytes appended",
         [this] { return fake::OtherProcessWrites(PayloadFile(), Joined(payload_, {'M', 'Z'})); },
         untouched},
        {"another program written over it",
         [this] {
             return fake::OtherProcessWrites(PayloadFile(), std::vector<uint8_t>(100, 'M'));
         },
         untouched},
        // The link would lead the held handle to the file written, and the launch wherever the
        // link points by then: the link itself is what is held, and it is not the file.
        {"moved away, a link to it in its place",
         [this] {
             const std::string moved = fake::HostPath(Workspace() + "\\moved.exe");
             rename(fake::HostPath(PayloadFile()).c_str(), moved.c_str());
             const std::string name = fake::HostPath(PayloadFile());
             return static_cast<DWORD>(symlink(moved.c_str(), name.c_str()));
         },
         Sequence({untouched,
                   {"~KTFFEE.TMP", "~KTFFEE.TMP/Setup.exe (link)", "~KTFFEE.TMP/moved.exe"}})},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD changed = 1;
        fake::BeforeCall("CreateFileA", 3, [&] { changed = c.change(); });
        const int result = Run();
        EXPECT_EQ(changed, 0u) << "the moment is open to it";
        EXPECT_TRUE(fake::Processes().empty());
        EXPECT_EQ(Find("DestroyWindow"), nullptr);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, PayloadFile()));
        EXPECT_EQ(Everything(), c.left) << "the run's own file deleted where it is, nothing else";
        EXPECT_EQ(result, 0);
        EndCase();
    }
}

// The held file is compared a window (1 MiB) at a time: a change in a later one is caught too.
TEST_F(NoWayInTest, AChangeInALaterWindowOfALargeFileIsCaught)
{
    std::vector<uint8_t> big((1u << 20) + 70001); // a last window that is no whole number of words
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i / 4096);
    stubpack::EncodeOptions options;
    options.properties = stubpack::LcLpPb{};
    const std::vector<uint8_t> resource = stubpack::EncodePayload(big.data(), big.size(), options);
    struct {
        const char *what;
        size_t at; // 0: nothing changed
        size_t views;
    } const cases[] = {
        {"unchanged", 0, 2},
        {"in the first window", 4096, 1},
        {"in the second", (1u << 20) + 5, 2},
        {"its last byte", big.size() - 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::AddResource(10, 1, resource);
        if (c.at != 0) {
            fake::BeforeCall("CreateFileA", 3, [&] {
                std::vector<uint8_t> changed = big;
                changed[c.at] ^= 0x80;
                fake::OtherProcessWrites(PayloadFile(), changed);
            });
        }
        Run();
        EXPECT_EQ(fake::Processes().size(), c.at == 0 ? 1u : 0u);
        EXPECT_EQ(All("MapViewOfFile").size(), c.views);
        EXPECT_EQ(ListFolder(scratch_), (Names{"impostor.exe", "victim"}));
        EndCase();
    }
}

// Where the platform does not refuse it (here the host moves the folder behind the fake's back),
// the workspace may be moved away while the wizard runs and something else put in its place, a
// link to a folder of the user's among them. The run deletes nothing through it: only its own
// file, which it no longer reaches by name, and which stays, out of the way, where it was moved.
TEST_F(NoWayInTest, TheEndStepsDeleteNothingThatTookTheWorkspacesPlace)
{
    fake::OnProgramRun([this](const fake::ProcessStarted &) {
        rename(HostWorkspace().c_str(), (scratch_ + "/moved").c_str());
        symlink((scratch_ + "/victim").c_str(), HostWorkspace().c_str());
    });
    const int result = Run();
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_EQ(Content(Victim()), "the user's own file of that name");
    EXPECT_EQ(Everything(), (Names{"impostor.exe", "moved", "moved/Setup.exe", "victim",
                                   "victim/Setup.exe", "~KTFFEE.TMP (link)"}))
        << "the link is neither followed nor taken for the run's own";
    EXPECT_EQ(result, 0);
}

// Only the payload in US English, the one stubpack writes and checks, runs: another in the neutral
// language or the user's, which the platform's plain lookup would take first, is never read.
TEST_F(NoWayInTest, OnlyThePayloadInUsEnglishRuns)
{
    const std::vector<uint8_t> other = RandomBytes(3000, 99);
    const std::vector<uint8_t> otherResource =
        stubpack::EncodePayload(other.data(), other.size(), stubpack::EncodeOptions());
    struct {
        const char *what;
        WORD otherLanguage;
        WORD userLanguage;
        bool english;
        // clang-format off
    } const cases[] = {
        {"beside one in the neutral language", 0, 1033, true},
        {"beside one in the user's language", 1031, 1031, true},
        {"the US English one damaged, a sound one in the neutral language", 0, 1033, false},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::SetUserLanguage(c.userLanguage);
        fake::AddResource(10, 1, otherResource, c.otherLanguage);
        if (!c.english)
            fake::SetResourceSize(10, 1, 1033, 5); // too short to be a payload
        const int result = Run();
        if (c.english) {
            ASSERT_EQ(fake::Processes().size(), 1u);
            EXPECT_EQ(running_.fileBytes, payload_);
        } else {
            EXPECT_TRUE(fake::Processes().empty());
            EXPECT_EQ(OnlyBoxText(), CatalogueText(IDS_PACKAGE_CORRUPT));
        }
        EXPECT_EQ(Args("FindResourceExA"), (Names{"0x400000", "#10", "#1", "1033"}));
        EXPECT_EQ(result, 0);
        EndCase();
    }
}

// A data entry whose size reaches past the end of the image (a damaged or crafted setup) is a
// corrupt package; the stub reads none of it. Up to the image's last byte is fine.
TEST_F(NoWayInTest, APayloadReachingPastTheImageIsACorruptPackage)
{
    const DWORD size = static_cast<DWORD>(resource_.size());
    for (DWORD reported : {size, size + 1, size + 4096, 0xFFFFFFF0u}) {
        SCOPED_TRACE(reported);
        fake::SetResourceSize(10, 1, 1033, reported);
        const int result = Run();
        if (reported == size) {
            EXPECT_EQ(fake::Processes().size(), 1u);
        } else {
            EXPECT_TRUE(fake::Processes().empty());
            EXPECT_EQ(OnlyBoxText(), CatalogueText(IDS_PACKAGE_CORRUPT));
            EXPECT_EQ(fake::CallNames(kQuiet),
                      (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "MessageBoxA"}));
        }
        EXPECT_EQ(result, 0);
        EndCase();
    }
}

// Windows 95 and NT 4 have none of the calls found at run time that the stub uses against these
// attacks (Windows 95's OpenProcessToken is a stub that fails; NT 4 knows no elevation): the run
// is the unelevated one, the DLL search stays as it was, and the file goes by name.
TEST_F(NoWayInTest, Windows95AndNt4RunWithNoneOfTheNewCalls)
{
    for (bool nt4 : {false, true}) {
        SCOPED_TRACE(nt4 ? "NT 4" : "Windows 95");
        for (const char *missing :
             {"SetDefaultDllDirectories", "SetDllDirectoryA", "SetFileInformationByHandle"})
            fake::SetKernelExport(missing, nullptr);
        fake::SetAdvapiExport("ConvertStringSecurityDescriptorToSecurityDescriptorA", nullptr);
        if (nt4) {
            fake::SetElevation(fake::kNoElevationClass);
        } else {
            fake::Fail("OpenProcessToken", 0, ERROR_CALL_NOT_IMPLEMENTED);
            fake::Fail("CreateFileA", 1, ERROR_ACCESS_DENIED); // no handle on a directory
        }
        try {
            StartUp();
        } catch (const fake::ExitCalled &exit) {
            EXPECT_EQ(exit.code, 0u);
        }
        const Names check = nt4 ? kElevationCheck
                                : Names{kElevationCheck.begin(), kElevationCheck.begin() + 6};
        EXPECT_EQ(
            fake::CallNames(kQuiet),
            Sequence({{"GetModuleHandleA", "GetProcAddress", "GetModuleHandleA", "GetProcAddress",
                       "GetCommandLineA", "GetStartupInfoA", "GetModuleHandleA",
                       "CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA"},
                      check,
                      {"GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "CreateFileA",
                       "FreeLibrary", "GetModuleFileNameA", "GetCPInfo"},
                      kWriteAndHold,
                      {"DestroyWindow", "CreateProcessA", "WaitForSingleObject", "CloseHandle",
                       "GetModuleHandleA", "GetProcAddress", "DeleteFileA"},
                      nt4 ? Names{"CloseHandle"} : Names{},
                      {"RemoveDirectoryA", "ExitProcess"}}));
        EXPECT_EQ(Find("CreateDirectoryA")->args[1], "<null>");
        ASSERT_EQ(fake::Processes().size(), 1u);
        EXPECT_EQ(Everything(), (Names{"impostor.exe", "victim", "victim/Setup.exe"}));
        EndCase();
    }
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
    // clang-format off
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
        {"the file cannot be created", [] { fake::Fail("CreateFileA", 2, 5); }, 5, 1},
        {"the disk is full", [] { fake::Fail("WriteFile", 1, 112); }, 112, 1},
        {"a short write", [this] { fake::ShortWrite(static_cast<DWORD>(payload_.size() - 1)); }, 29, 1},
        {"the file changed between its write and its hold",
         [this] {
             fake::BeforeCall("CreateFileA", 3, [this] {
                 fake::OtherProcessWrites(PayloadFile(), {'M', 'Z'});
             });
         },
         ERROR_FILE_INVALID, 1},
        {"the folder cannot be created", [] { fake::Fail("CreateDirectoryA", 1, 5); }, 5, 1},
        {"an elevated run's access list cannot be made",
         [] {
             fake::SetElevation(fake::kElevated);
             fake::Fail("ConvertStringSecurityDescriptorToSecurityDescriptorA", 1, 8);
         },
         8, 1},
        {"every workspace name taken", [] { fake::Fail("CreateDirectoryA", 0, ERROR_ALREADY_EXISTS); },
         ERROR_ALREADY_EXISTS, 1},
        {"no temporary path", [] { fake::Fail("GetTempPathA", 1, 3); }, 3, 1},
        {"no workspace name", [] { fake::Fail("GetTempFileNameA", 1, 267); }, 267, 1},
        {"a failure whose call set no error", [] { fake::Fail("CreateFileA", 2, 0); },
         ERROR_INTERNAL_ERROR, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.road);
        for (DWORD options :
             {static_cast<DWORD>(kOptionPassExitCode),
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

// An elevated run whose workspace cannot be created and held shows the directory box and, with
// the option, exits with the Windows error of the failure; it never falls back to the road on
// which the new directory would stand unheld, and leaves nothing behind.
TEST_F(SetupOptionsTest, AnElevatedRunsWorkspaceThatCannotBeMadeIsTheDirectoryBoxWithItsCode)
{
    const std::string sub = "sub";
    struct {
        const char *what;
        std::function<void()> arrange;
        DWORD exitCode;
        const char *named; // the workspace name the box shows; NULL: it shows the temporary path
        // clang-format off
    } const cases[] = {
        {"access denied", [] { fake::Fail("NtCreateFile", 1, 0xC0000022); }, ERROR_ACCESS_DENIED,
         "~KTFFEE.TMP"},
        {"the disk full", [] { fake::Fail("NtCreateFile", 1, 0xC000007F); }, 112, "~KTFFEE.TMP"},
        {"a warning, which gives no handle", [] { fake::Fail("NtCreateFile", 1, 0x80000005); },
         234, "~KTFFEE.TMP"},
        {"a status that has no Windows error", [] { fake::Fail("NtCreateFile", 1, 0xC0DE0001); },
         317, "~KTFFEE.TMP"},
        {"the temporary folder gone in the moment before",
         [this, sub] {
             fake::BeforeCall("NtCreateFile", 1, [this, sub] {
                 rmdir(fake::HostPath(scratch_ + "\\" + sub).c_str());
             });
         },
         ERROR_PATH_NOT_FOUND, "~KTFFEE.TMP"},
        {"every name taken", [] { fake::Fail("NtCreateFile", 0, 0xC0000035); },
         ERROR_ALREADY_EXISTS, "~KT52.TMP"},
        {"no full path", [] { fake::Fail("GetFullPathNameA", 1, ERROR_INVALID_NAME); },
         ERROR_INVALID_NAME, "~KTFFEE.TMP"},
        {"no wide form", [] { fake::Fail("MultiByteToWideChar", 1, ERROR_INSUFFICIENT_BUFFER); },
         ERROR_INSUFFICIENT_BUFFER, "~KTFFEE.TMP"},
        {"no NTDLL", [] { fake::Fail("GetModuleHandleA", 1, ERROR_MOD_NOT_FOUND); },
         ERROR_MOD_NOT_FOUND, nullptr},
        {"no NtCreateFile", [] { fake::SetNtdllExport("NtCreateFile", nullptr); },
         ERROR_PROC_NOT_FOUND, nullptr},
        {"no RtlNtStatusToDosError", [] { fake::SetNtdllExport("RtlNtStatusToDosError", nullptr); },
         ERROR_PROC_NOT_FOUND, nullptr},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pack(kOptionPassExitCode);
        fake::SetElevation(fake::kElevated);
        ASSERT_EQ(mkdir((scratch_ + "/" + sub).c_str(), 0755), 0);
        const std::string temp = scratch_ + "\\" + sub + "\\";
        fake::SetTempPath(temp);
        c.arrange();
        const int result = Run("/S");
        EXPECT_EQ(static_cast<DWORD>(result), c.exitCode);
        EXPECT_EQ(OnlyBoxText(),
                  Formatted(IDS_NO_TEMP_DIR, c.named != nullptr ? temp + c.named : temp));
        EXPECT_EQ(Find("CreateDirectoryA"), nullptr) << "no road on which it would stand unheld";
        EXPECT_TRUE(fake::Processes().empty());
        EXPECT_TRUE(fake::Unreleased().empty());
        EXPECT_EQ(fake::LiveBlocks(), 1u) << "the error text alone";
        Names left = ListFolder(scratch_);
        left.erase(std::remove(left.begin(), left.end(), sub), left.end());
        EXPECT_EQ(left, Names{});
        if (fake::IsDirectory(temp)) {
            EXPECT_EQ(ListFolder(fake::HostPath(temp)), Names{});
        }
        EndCase();
    }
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

// Setups packed with --silent-switch: the words travel before the options block, and a tail that
// holds one of them as a whole word makes the run silent: no progress window, no box, no error
// text formed, its failures in the exit code alone (with --pass-exit-code). The wizard gets the
// tail unchanged either way.
class SilentSwitchTest : public SetupOptionsTest {
protected:
    void Arrange() override
    {
        RunSetupTest::Arrange();
        if (withBlock_)
            fake::AddResource(10, 1,
                              Joined(resource_, stubpack::FormOptionsBlock(options_, words_)));
    }

    void PackSilent(std::vector<std::string> words, DWORD options = kOptionPassExitCode)
    {
        words_ = std::move(words);
        Pack(options | kOptionSilentSwitch);
    }

    // What a user would have seen of the run: the window's and the texts' calls.
    Names Shown() const
    {
        Names shown;
        for (const fake::Call &c : fake::Calls())
            if (c.name == "CreateDialogParamA" || c.name == "ShowWindow" ||
                c.name == "UpdateWindow" || c.name == "DestroyWindow" || c.name == "MessageBoxA" ||
                c.name == "LoadStringA" || c.name == "FormatMessageA")
                shown.push_back(c.name);
        return shown;
    }

    std::vector<std::string> words_;
};

Names Without(Names calls, const Names &dropped)
{
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [&](const std::string &c) {
                                   return std::find(dropped.begin(), dropped.end(), c) !=
                                          dropped.end();
                               }),
                calls.end());
    return calls;
}

const Names kWindowCalls = {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "DestroyWindow"};

// A whole word of the tail: a longest run of bytes that are no blank (0x01 to 0x20), equal to a
// word with letters A to Z and a to z alike; a quote is a byte like any other.
TEST_F(SilentSwitchTest, ATailWordMatchedWholeMakesTheRunSilent)
{
    const std::vector<std::string> s = {"/S"}, inno = {"/VERYSILENT", "/quiet"};
    struct Case {
        std::vector<std::string> words;
        const char *tail;
        bool silent;
    } cases[] = {
        {s, "/S", true},
        {s, "/s", true},
        {{"/s"}, "/S", true},
        {s, "/S /D=C:\\Program Files\\Product", true},
        {s, "/D=C:\\Product /S", true},
        {s, "a\t/S\tb", true},
        {s, "a\x01/S\x1f", true},
        {s, "  /S  ", true},
        {inno, "/QUIET", true},
        {inno, "/norestart /verysilent", true},
        {{"-s"}, "-S", true},
        {s, "", false},
        {s, "/SILENT", false},
        {s, "/S=1", false},
        {s, "x/S", false},
        {s, "\"/S\"", false},
        {s, "\"/S", false},
        {s, "/\xd3", false},  // an upper byte is no letter
        {s, "\x81/S", false}, // a lead byte of code page 932 is part of the word
        {inno, "/quie", false},
        {inno, "/quiett", false},
        {inno, "/VERYSILENT/quiet", false},
        {{"/["}, "/{", false}, // 0x5B and 0x7B differ as a and A do, but are no letters
        {{"/A"}, "/!", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("tail '") + c.tail + "', first word " + c.words[0]);
        PackSilent(c.words, 0);
        const int result = Run(c.tail);
        const Names ran = RanRoad();
        EXPECT_EQ(fake::CallNames(kQuiet), c.silent ? Without(ran, kWindowCalls) : ran);
        ASSERT_EQ(fake::Processes().size(), 1u);
        EXPECT_EQ(fake::Processes()[0].commandLine, c.tail) << "the tail reaches the wizard whole";
        ExpectCleanEnd(result, 0);
    }
}

// Every road of a silent run: nothing shown and no text formed (so no block left behind), the
// failure's code with --pass-exit-code and 0 without it; the same tail without its word shows
// the window and the box as a setup without the switch would.
TEST_F(SilentSwitchTest, SilentRoadsShowNothingAndEndInTheExitCode)
{
    // clang-format off
    struct Case {
        const char *road;
        std::function<void()> arrange;
        DWORD exitCode;
        Names shownWithoutTheWord; // window, texts and box as every setup shows them
        bool streamCut;            // the package arranged corrupt before it is packed
        bool textLeft;             // a formatted text, released only by the process's end
    } cases[] = {
        {"the wizard ran and exited with 7", [] { fake::SetProgramExitCode(7); }, 7,
         {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "DestroyWindow"}, false, false},
        {"the wizard cannot be started", [] { fake::Fail("CreateProcessA", 1, 193); }, 193,
         {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "DestroyWindow"}, false, false},
        {"the folder cannot be created", [] { fake::Fail("CreateDirectoryA", 1, 5); }, 5,
         {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "LoadStringA", "FormatMessageA",
          "LoadStringA", "FormatMessageA", "MessageBoxA"}, false, true},
        {"the file cannot be created", [] { fake::Fail("CreateFileA", 2, 5); }, 5,
         {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "LoadStringA", "FormatMessageA",
          "LoadStringA", "FormatMessageA", "MessageBoxA"}, false, true},
        {"the disk is full", [] { fake::Fail("WriteFile", 1, 112); }, 112,
         {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "LoadStringA", "FormatMessageA",
          "LoadStringA", "FormatMessageA", "MessageBoxA"}, false, true},
        {"the package is corrupt", [] {}, ERROR_FILE_CORRUPT,
         {"CreateDialogParamA", "ShowWindow", "UpdateWindow", "LoadStringA", "LoadStringA",
          "FormatMessageA", "MessageBoxA"}, true, false},
    };
    // clang-format on
    const std::vector<uint8_t> good = resource_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.road);
        for (const DWORD options : {DWORD(kOptionPassExitCode), DWORD(0)}) {
            for (const char *tail : {"/S /D=C:\\Product", "/D=C:\\Product"}) {
                SCOPED_TRACE(std::string(tail) + (options ? ", passes exit codes" : ""));
                const bool silent = tail[1] == 'S';
                resource_ = good;
                if (c.streamCut)
                    resource_.pop_back();
                PackSilent({"/VERYSILENT", "/S"}, options);
                c.arrange();
                const int result = Run(tail);
                EXPECT_EQ(Shown(), silent ? Names{} : c.shownWithoutTheWord);
                const size_t boxes = std::count(c.shownWithoutTheWord.begin(),
                                                c.shownWithoutTheWord.end(), "MessageBoxA");
                EXPECT_EQ(fake::MessageBoxes().size(), silent ? 0u : boxes);
                EXPECT_EQ(static_cast<DWORD>(result), options ? c.exitCode : 0u);
                EXPECT_EQ(ListFolder(scratch_), Names{});
                EXPECT_EQ(fake::LiveBlocks(), !silent && c.textLeft ? 1u : 0u);
                if (!fake::Processes().empty())
                    EXPECT_EQ(fake::Processes()[0].commandLine, tail);
            }
        }
    }
    resource_ = good;
    withBlock_ = false;
    EndCase();
}

// The words are those of the payload the loader takes, in US English: a block with the switch in
// another language's payload (which FindResourceExA is never asked for) silences nothing, and a
// US English one still does beside it.
TEST_F(SilentSwitchTest, OnlyTheUsEnglishPayloadsWordsCount)
{
    const std::vector<uint8_t> silentBlock =
        Joined(resource_, stubpack::FormOptionsBlock(kOptionSilentSwitch, {"/S"}));
    for (const bool usEnglishSilent : {false, true}) {
        SCOPED_TRACE(usEnglishSilent ? "both silent" : "only the German one silent");
        withBlock_ = false;
        EndCase();
        fake::AddResource(10, 1, silentBlock, 1031);
        fake::AddResource(10, 1, usEnglishSilent ? silentBlock : resource_, 1033);
        const int result = Run("/S");
        EXPECT_EQ(fake::CallNames(kQuiet),
                  usEnglishSilent ? Without(RanRoad(), kWindowCalls) : RanRoad());
        ExpectCleanEnd(result, 0);
    }
}

} // namespace
