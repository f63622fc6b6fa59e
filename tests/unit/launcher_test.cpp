#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher.h"
#include "platform/module.h"
#include "startup/startup.h"
#include "support.h"
#include "ui/ui.h"
#include "payload_encoder.h"

namespace {

using Names = std::vector<std::string>;

// Heap and resource calls are checked on their own; the rest is the run's visible sequence.
const Names kQuiet = {"LocalAlloc", "LocalFree", "FindResourceA", "LoadResource", "LockResource",
                      "SizeofResource", "LoadStringA", "FormatMessageA"};

class RunSetupTest : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        payload_ = RandomBytes(50000, 7);
        stubpack::EncodeOptions options;
        options.properties = stubpack::LcLpPb{};
        fake::AddResource(10, 1, stubpack::EncodePayload(payload_.data(), payload_.size(), options));
        fake::SetTickCount(0x00C0FFEE);
        // What the program sees while it runs.
        fake::OnProgramRun([this](const fake::ProcessStarted &p) {
            running_.fileBytes = ReadFile(fake::HostPath(p.application));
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

    std::string Workspace() const { return scratch_ + "\\~KTFFEE.TMP"; }
    std::string PayloadFile() const { return Workspace() + "\\Setup.exe"; }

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
    std::vector<char> tail_;
    struct {
        std::vector<uint8_t> fileBytes;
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
    EXPECT_EQ(fake::CallNames(kQuiet),
              (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA",
                     "GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "GetModuleFileNameA",
                     "CreateFileA", "WriteFile", "CloseHandle", "DestroyWindow", "CreateProcessA",
                     "WaitForSingleObject", "DeleteFileA", "RemoveDirectoryA"}));
    EXPECT_EQ(Find("CreateDialogParamA")->args, (Names{"0x400000", "#1", "<null>", "0"}));
    EXPECT_EQ(Find("ShowWindow")->args, (Names{"dialog", "5"})) << "SW_SHOW, whatever the show state";
    EXPECT_EQ(Find("GetTempFileNameA")->args, (Names{scratch_ + "\\", "~KT", "0xC0FFEE"}));
    EXPECT_EQ(Find("CreateDirectoryA")->args, (Names{Workspace(), "<null>"}));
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

TEST_F(RunSetupTest, EmptyTailStartsTheProgramWithAnEmptyCommandLine)
{
    ExpectCleanEnd(Run(""), 0);
    ASSERT_EQ(fake::Processes().size(), 1u);
    EXPECT_FALSE(fake::Processes()[0].commandLineNull);
    EXPECT_EQ(fake::Processes()[0].commandLine, "");
}

TEST_F(RunSetupTest, PayloadFileTakesTheStubsOwnNameAndSeparator)
{
    struct {
        const char *moduleFileName;
        std::string appended;
    } const cases[] = {
        {"C:\\Downloads\\Quorvane-Setup.EXE", "\\Quorvane-Setup.EXE"},
        {"C:/Downloads/setup.exe", "/setup.exe"},
        {"C:\\Mixed/dir\\Last.exe", "\\Last.exe"},
        {"Setup.exe", "Setup.exe"},
        {"\\Setup.exe", "\\Setup.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.moduleFileName);
        fake::SetModuleFileName(c.moduleFileName);
        ExpectCleanEnd(Run(), 0);
        ASSERT_FALSE(fake::Processes().empty());
        EXPECT_EQ(fake::Processes().back().application, Workspace() + c.appended);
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

TEST_F(RunSetupTest, DirectoryNotCreatedRoad)
{
    // A directory left behind earlier under the same name, not empty.
    const std::string leftover = Workspace() + "\\left.txt";
    ASSERT_EQ(mkdir(fake::HostPath(Workspace()).c_str(), 0755), 0);
    std::fclose(std::fopen(fake::HostPath(leftover).c_str(), "w"));

    const int result = Run();
    EXPECT_EQ(fake::CallNames(kQuiet),
              (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA",
                     "GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "MessageBoxA",
                     "RemoveDirectoryA"}));
    EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, Workspace()));
    EXPECT_TRUE(atBox_.windowAlive);
    EXPECT_TRUE(fake::Exists(leftover)) << "a directory that holds anything stays";
    EXPECT_EQ(fake::LiveBlocks(), 1u);
    EXPECT_EQ(result, 0);
}

TEST_F(RunSetupTest, FileNotCreatedRoad)
{
    fake::Fail("CreateFileA", 1);
    const int result = Run();
    EXPECT_EQ(fake::CallNames(kQuiet),
              (Names{"CreateDialogParamA", "ShowWindow", "UpdateWindow", "GetTempPathA",
                     "GetTickCount", "GetTempFileNameA", "CreateDirectoryA", "GetModuleFileNameA",
                     "CreateFileA", "MessageBoxA", "RemoveDirectoryA"}));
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
                     "CreateFileA", "WriteFile", "CloseHandle", "DestroyWindow", "CreateProcessA",
                     "DeleteFileA", "RemoveDirectoryA"}));
    EXPECT_TRUE(fake::MessageBoxes().empty()) << "a failed launch is not reported";
    ExpectCleanEnd(result, 0);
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
        fake::Reset(scratch_);
        SetUp();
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
        fake::Reset(scratch_);
        SetUp();
        fake::SetModuleFileName(c.name);
        if (c.fail)
            fake::Fail("GetModuleFileNameA", 1);
        const int result = Run();
        EXPECT_EQ(Find("CreateFileA"), nullptr);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, Workspace()));
        ExpectCleanEnd(result, 1);
    }
}

// Without a temporary path the workspace would land in the current directory.
TEST_F(RunSetupTest, NoTemporaryPathIsADirectoryThatCannotBeCreated)
{
    for (bool tooLong : {false, true}) {
        SCOPED_TRACE(tooLong ? "path longer than the buffer" : "the call fails");
        fake::Reset(scratch_);
        SetUp();
        if (tooLong)
            fake::SetTempPath("C:\\" + std::string(300, 't') + "\\");
        else
            fake::Fail("GetTempPathA", 1);
        const int result = Run();
        EXPECT_EQ(Find("CreateDirectoryA"), nullptr);
        EXPECT_EQ(Find("GetTempFileNameA"), nullptr);
        EXPECT_EQ(Find("RemoveDirectoryA"), nullptr) << "no workspace name was formed";
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_DIR, ""));
        ExpectCleanEnd(result, 1);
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

// A truncated program must never be launched.
TEST_F(RunSetupTest, FailedOrShortWriteIsAFileThatCannotBeCreated)
{
    for (bool shortWrite : {false, true}) {
        SCOPED_TRACE(shortWrite ? "short write" : "failed write");
        fake::Reset(scratch_);
        SetUp();
        if (shortWrite)
            fake::ShortWrite(1000);
        else
            fake::Fail("WriteFile", 1);
        const int result = Run();
        EXPECT_TRUE(fake::Processes().empty());
        EXPECT_EQ(Find("DestroyWindow"), nullptr);
        EXPECT_EQ(OnlyBoxText(), Formatted(IDS_NO_TEMP_FILE, PayloadFile()));
        EXPECT_TRUE(atBox_.fileExists);
        EXPECT_NE(Find("DeleteFileA"), nullptr);
        ExpectCleanEnd(result, 1);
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

} // namespace
