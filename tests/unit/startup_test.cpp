/*
 * Checks how a run starts: splitting the program name from the command line, choosing the show
 * state, and the platform calls StartUp makes, in order. The two helper functions are tested
 * directly on plain data. StartUp runs against the fake, which logs calls with their arguments as
 * text and throws ExitCalled in place of ending the process, so a test catches that and then reads
 * the log. The log has to be read before EndCase resets the fake.
 */
#include <cstring>
#include <functional>

#include "platform/module.h"
#include "startup/startup.h"
#include "support.h"

namespace {

struct TailCase {
    const char *what;
    std::string commandLine;
    std::string tail;
};

// clang-format off
const TailCase kTailCases[] = {
    {"quoted name, blank, arguments", "\"C:\\Program Files\\Setup.exe\" /q x", "/q x"},
    {"text right behind the closing quote", "\"C:\\a b\\Setup.exe\"/q x", "/q x"},
    {"unterminated quote swallows the line", "\"C:\\a b\\Setup.exe /q x", ""},
    {"a single double quote", "\"", ""},
    {"two double quotes alone", "\"\"", ""},
    {"empty quoted name, then arguments", "\"\" a b", "a b"},
    {"unquoted name, spaces, tabs, control bytes", "Setup.exe \t\x01\x1f\x20 a", "a"},
    {"blanks between and after arguments stay", "Setup.exe  a \t b \t ", "a \t b \t "},
    {"name only", "Setup.exe", ""},
    {"name and blanks only", "Setup.exe \t  ", ""},
    {"empty command line", "", ""},
    {"leading blanks: empty name, first word is the tail", "  \tfirst second", "first second"},
    {"bytes above 0x7F in an unquoted name", "Set\xe9up\xa0\xff.exe \xe9t\xe9", "\xe9t\xe9"},
    {"byte above 0x7F right behind a closing quote", "\"a\"\x81rest", "\x81rest"},
    {"a quote inside an unquoted name is part of it", "Se\"tup a\" b", "a\" b"},
    {"quotes and backslashes in arguments untouched", "x \"a \\\"b\\\\\" c\\", "\"a \\\"b\\\\\" c\\"},
    {"DEL (0x7F) is no blank", "a\x7f" "b c", "c"},
};
// clang-format on

TEST(FindArgumentTail, PointsIntoTheCommandLineAtTheTail)
{
    for (const TailCase &c : kTailCases) {
        SCOPED_TRACE(c.what);
        std::vector<char> line(c.commandLine.begin(), c.commandLine.end());
        line.push_back('\0');
        LPSTR tail = FindArgumentTail(line.data());
        ASSERT_NE(tail, nullptr);
        // No copy: the tail lies in the same buffer, at its end.
        ASSERT_GE(tail, line.data());
        // The bound is inclusive because an empty tail points at the terminator: "Setup.exe" has 9
        // characters, so its tail is line.data() + 9.
        ASSERT_LE(tail, line.data() + c.commandLine.size());
        EXPECT_EQ(std::string(tail), c.tail);
        // The tail must run to the original terminator: trailing blanks belong to it, and a
        // terminator written inside it would make strlen stop short.
        EXPECT_EQ(tail + std::strlen(tail), line.data() + c.commandLine.size());
    }
}

// The flag is tested as one bit: flags 0x101 still take wShowWindow, while 0x100 gives
// SW_SHOWDEFAULT although SW_HIDE was stored. The value 0xFFFF must come out as 65535, not -1.
TEST(ShowStateFrom, UsesWShowWindowOnlyWithTheFlag)
{
    struct {
        DWORD flags;
        WORD show;
        int expected;
        // clang-format off
    } const cases[] = {
        {STARTF_USESHOWWINDOW, SW_SHOWMINIMIZED, SW_SHOWMINIMIZED},
        {STARTF_USESHOWWINDOW, 0, 0},
        {STARTF_USESHOWWINDOW | 0x100, 0xFFFF, 0xFFFF}, // widened without sign
        {0, SW_SHOWMINIMIZED, SW_SHOWDEFAULT},
        {0x100, SW_HIDE, SW_SHOWDEFAULT},
    };
    // clang-format on
    for (const auto &c : cases) {
        STARTUPINFOA info = {};
        info.dwFlags = c.flags;
        info.wShowWindow = c.show;
        EXPECT_EQ(ShowStateFrom(info), c.expected) << c.flags << "/" << c.show;
    }
}

using StartUpTest = StubTest;

// Arrange leaves g_hModule null, so the last check holds only if the run itself stored the handle.
TEST_F(StartUpTest, ReadsItsInputsInOrderRunsTheSetupAndExitsWithZero)
{
    fake::SetCommandLine("\"C:\\Setup\\Setup.exe\" a \"b c\"");
    fake::SetStartupInfo(STARTF_USESHOWWINDOW, SW_HIDE);
    // No payload resource: the run takes the corrupt road, which is enough to see the hand-over.
    try {
        StartUp();
        FAIL() << "StartUp returned";
    } catch (const fake::ExitCalled &exit) {
        EXPECT_EQ(exit.code, 0u);
    }
    const auto &calls = fake::Calls();
    // Entries 0 and 1 are the lookup of SetDefaultDllDirectories. At least seven entries put the
    // final ExitProcess behind the fixed positions 2 to 5.
    ASSERT_GE(calls.size(), 7u);
    // The DLL search comes first (DllSearchTest).
    EXPECT_EQ(calls[2].name, "SetDefaultDllDirectories");
    EXPECT_EQ(calls[3].name, "GetCommandLineA");
    EXPECT_EQ(calls[4].name, "GetStartupInfoA");
    EXPECT_EQ(calls[4].args[0], "0") << "dwFlags is preset to 0";
    EXPECT_EQ(calls[5].name, "GetModuleHandleA");
    EXPECT_EQ(calls[5].args[0], "<null>");
    EXPECT_EQ(calls.back().name, "ExitProcess");
    EXPECT_EQ(calls.back().args[0], "0");
    // RunSetup got the module handle and stored it for the lookups.
    EXPECT_EQ(g_hModule, fake::Module());
}

// Before anything else, the DLL search is taken down to the system directory with the best call
// the system has; a call that is missing or fails gives way to the next, and without either the
// run goes on as it always did.
TEST_F(StartUpTest, RestrictsTheDllSearchFirstWithTheBestCallTheSystemHas)
{
    // Each attempt fetches the module handle afresh and then looks up its export; a missing export
    // ends the attempt with no set call in the log. With both missing, the expected prefix is the
    // two lookup names twice, 4 entries; with the first call refusing, it is 3 + 3 = 6.
    const Names kFindDefault = {"GetModuleHandleA", "GetProcAddress"};
    const Names kSetDefault = {"GetModuleHandleA", "GetProcAddress", "SetDefaultDllDirectories"};
    const Names kSetDirectory = {"GetModuleHandleA", "GetProcAddress", "SetDllDirectoryA"};
    const Names kFindDirectory = {"GetModuleHandleA", "GetProcAddress"};
    struct {
        const char *what;
        std::function<void()> arrange;
        Names calls;
        // clang-format off
    } const cases[] = {
        {"Windows 8 and later: the system directory alone", [] {}, kSetDefault},
        {"Windows 7 without its update: the current directory taken out",
         [] { fake::SetKernelExport("SetDefaultDllDirectories", nullptr); },
         Sequence({kFindDefault, kSetDirectory})},
        {"SetDefaultDllDirectories refusing", [] { fake::Fail("SetDefaultDllDirectories", 1, 87); },
         Sequence({kSetDefault, kSetDirectory})},
        {"SetDllDirectoryA failing too: nothing more",
         [] {
             fake::Fail("SetDefaultDllDirectories", 1, 87);
             fake::Fail("SetDllDirectoryA", 1, 87);
         },
         Sequence({kSetDefault, kSetDirectory})},
        {"Windows 95 to XP as shipped: neither",
         [] {
             fake::SetKernelExport("SetDefaultDllDirectories", nullptr);
             fake::SetKernelExport("SetDllDirectoryA", nullptr);
         },
         Sequence({kFindDefault, kFindDirectory})},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        try {
            StartUp();
        } catch (const fake::ExitCalled &exit) {
            EXPECT_EQ(exit.code, 0u);
        }
        const auto &calls = fake::Calls();
        // The log needs one entry more than the prefix, because the call right behind it is read
        // too; finding GetCommandLineA there rules out a further attempt.
        ASSERT_GT(calls.size(), c.calls.size());
        Names first;
        for (size_t i = 0; i < c.calls.size(); ++i)
            first.push_back(calls[i].name);
        EXPECT_EQ(first, c.calls);
        EXPECT_EQ(calls[c.calls.size()].name, "GetCommandLineA") << "and then the run as before";
        for (size_t i = 0; i < c.calls.size(); ++i) {
            // Arguments are matched by name because positions differ between cases. The loop ends
            // with the prefix, so the later GetModuleHandleA with a null name is not compared with
            // KERNEL32.DLL.
            if (calls[i].name == "GetModuleHandleA") {
                EXPECT_EQ(calls[i].args[0], "KERNEL32.DLL");
            } else if (calls[i].name == "SetDefaultDllDirectories") {
                EXPECT_EQ(calls[i].args[0], "0x800") << "LOAD_LIBRARY_SEARCH_SYSTEM32";
            } else if (calls[i].name == "SetDllDirectoryA") {
                // The fake logs a null pointer as "<null>", so an empty entry proves that an empty
                // string was passed; NULL would restore the default search order.
                EXPECT_EQ(calls[i].args[0], "") << "an empty name, not NULL";
            }
        }
        EndCase();
    }
}

} // namespace
