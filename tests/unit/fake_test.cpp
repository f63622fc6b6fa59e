// The fake's own promises that the stub's tests lean on: it refuses scripting it cannot honour,
// and it refuses what the platform refuses (under Wine 8: the same error codes).
#include <cstdio>
#include <stdexcept>

#include "platform/module.h"
#include "support.h"

namespace {

using FakeTest = StubTest;

TEST_F(FakeTest, RefusesToFailACallItNeverConsults)
{
    for (const char *name : {"ShowWindow", "GetTickCount", "GetLastError", "lstrcpyA",
                             "GetCommandLineA", "CreateDirectroyA", "createdirectorya", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(fake::Fail(name, 1), std::invalid_argument);
    }
    EXPECT_THROW(fake::Fail("CreateDirectoryA", -1), std::invalid_argument);
    EXPECT_THROW(fake::SetAnsiCodePage(936), std::invalid_argument);
    EXPECT_THROW(fake::AddResource(6, 1, {0}), std::invalid_argument);
    EXPECT_NO_THROW(fake::Fail("DeleteFileA", 1));
}

TEST_F(FakeTest, AFileOpenedWithoutSharingIsHeldUntilClosed)
{
    const std::string file = scratch_ + "\\held.exe";
    HANDLE held = CreateFileA(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL),
              INVALID_HANDLE_VALUE);
    STARTUPINFOA startup = {};
    PROCESS_INFORMATION process = {};
    char commandLine[] = "";
    EXPECT_FALSE(CreateProcessA(file.c_str(), commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                                &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    EXPECT_TRUE(CloseHandle(held));
    EXPECT_TRUE(CreateProcessA(file.c_str(), commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                               &startup, &process));
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}

TEST_F(FakeTest, FailedCallsSetTheErrorCodeAndSuccessesLeaveIt)
{
    const std::string dir = scratch_ + "\\d", file = scratch_ + "\\f";
    std::fclose(std::fopen(fake::HostPath(file).c_str(), "w"));
    struct {
        const char *what;
        std::string name;
        DWORD error;
    } const cases[] = {
        {"a directory holds the name", dir, ERROR_ALREADY_EXISTS},
        {"a file holds the name", file, ERROR_ALREADY_EXISTS},
        {"the parent is missing", scratch_ + "\\no\\d", ERROR_PATH_NOT_FOUND},
    };
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(CreateDirectoryA(c.name.c_str(), NULL));
        EXPECT_EQ(GetLastError(), c.error);
    }
    ASSERT_TRUE(CreateDirectoryA((scratch_ + "\\e").c_str(), NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << "left as it was";

    fake::Fail("CreateDirectoryA", 1, ERROR_FILE_EXISTS);
    EXPECT_FALSE(CreateDirectoryA((scratch_ + "\\g").c_str(), NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(fake::Exists(scratch_ + "\\g"));

    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA((scratch_ + "\\no\\").c_str(), "~KT", 1, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// Under Wine 8 in code page 1252: GetTempPathA gives a Cyrillic folder as '?'s and "Łukasz" as
// "Lukasz"; WideCharToMultiByte gives the look-alike without WC_NO_BEST_FIT_CHARS, and says so
// only with it; a '?' in a path is an invalid name.
TEST_F(FakeTest, WidePathsReachTheAnsiCallsAsThePlatformConvertsThem)
{
    char ansi[MAX_PATH];
    fake::SetTempPathW(u"C:\\Пользователь\\Łukasz\\");
    EXPECT_EQ(GetTempPathA(MAX_PATH, ansi), 23u);
    EXPECT_STREQ(ansi, "C:\\????????????\\Lukasz\\");

    const char16_t lookAlike[] = u"\xFF3C\x0141x";
    BOOL usedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lookAlike, -1, ansi, MAX_PATH, NULL, &usedDefault), 4);
    EXPECT_STREQ(ansi, "\\Lx");
    EXPECT_FALSE(usedDefault) << "best fit is silent";
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, lookAlike, -1, ansi, MAX_PATH, NULL,
                                  &usedDefault), 4);
    EXPECT_STREQ(ansi, "??x");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"\u00e9t\u00e9", -1, ansi, 3, NULL,
                                  &usedDefault), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(ansi, 3), "XXX") << "junk, no terminator";

    const std::string questionable = scratch_ + "\\?.exe";
    EXPECT_EQ(CreateFileA(questionable.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(CreateDirectoryA(questionable.c_str(), NULL));

    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(GetProcAddress(kernel, "GetShortPathNameW"), nullptr);
    fake::SetKernelExport("GetShortPathNameW", nullptr);
    EXPECT_EQ(GetProcAddress(kernel, "GetShortPathNameW"), nullptr);
    EXPECT_EQ(GetLastError(), 127u); // ERROR_PROC_NOT_FOUND
    EXPECT_EQ(GetProcAddress(kernel, "GetTempPathA"), nullptr) << "only what the table holds";
}

// A short name stands for a folder or file on the host, so GetShortPathNameW gives it only once
// that exists there, and otherwise fails as the platform does for a path it cannot find.
TEST_F(FakeTest, AShortPathNameIsGivenOnlyForAPathThatExists)
{
    typedef DWORD(WINAPI *ShortPathNameProc)(LPCWSTR, LPWSTR, DWORD);
    const ShortPathNameProc shortPathName = KernelProc<ShortPathNameProc>("GetShortPathNameW");
    ASSERT_NE(shortPathName, nullptr);
    const std::u16string root(scratch_.begin(), scratch_.end());
    const std::u16string setup = root + u"\\Установка.exe";
    fake::SetShortName(u"Установка.exe", u"____~OHF.EXE");
    WCHAR shortPath[MAX_PATH];
    EXPECT_EQ(shortPathName(setup.c_str(), shortPath, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    std::fclose(std::fopen(fake::HostPath(scratch_ + "\\____~OHF.EXE").c_str(), "w"));
    EXPECT_EQ(shortPathName(setup.c_str(), shortPath, MAX_PATH), root.size() + 13);
    EXPECT_EQ(std::u16string(shortPath), root + u"\\____~OHF.EXE");
}

TEST_F(FakeTest, CodePage932HasLeadBytesAndKeepsTheirSecondByte)
{
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    EXPECT_EQ(info.MaxCharSize, 1u);
    EXPECT_EQ(info.LeadByte[0], 0);

    fake::SetAnsiCodePage(932);
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    const BYTE ranges[MAX_LEADBYTES] = {0x81, 0x9F, 0xE0, 0xFC};
    EXPECT_EQ(std::vector<BYTE>(info.LeadByte, info.LeadByte + MAX_LEADBYTES),
              std::vector<BYTE>(ranges, ranges + MAX_LEADBYTES));
    // ソ\表示: the 0x5C inside each character stays, the one between them is a separator.
    EXPECT_EQ(fake::HostPath("C:\\\x83\x5c\\\x95\x5c\x8e\xa6"), "C:/\x83\x5c/\x95\x5c\x8e\xa6");
}

} // namespace
