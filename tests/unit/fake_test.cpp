// The fake's own promises that the stub's tests lean on: it refuses scripting it cannot honour,
// and it refuses what the platform refuses (under Wine 8: the same error codes).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "launcher/held_file.h"
#include "platform/module.h"
#include "support.h"

namespace {

using FakeTest = StubTest;

// A failure is scripted by name, and a name the fake never looks up is refused when it is
// scripted. Without that, a test with a mistyped name would run with no failure and could still
// pass.
TEST_F(FakeTest, RefusesToFailACallItNeverConsults)
{
    // Names must match exactly: "CreateDirectroyA" has two letters swapped and "createdirectorya"
    // differs in case alone, yet both are refused, while "CreateDirectoryA" is scripted in a later
    // test.
    for (const char *name : {"ShowWindow", "GetTickCount", "GetLastError", "lstrcpyA",
                             "GetCommandLineA", "CreateDirectroyA", "createdirectorya", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(fake::Fail(name, 1), std::invalid_argument);
    }
    // The name is one the fake does consult, so the throw comes from the negative number.
    EXPECT_THROW(fake::Fail("CreateDirectoryA", -1), std::invalid_argument);
    EXPECT_THROW(fake::SetAnsiCodePage(936), std::invalid_argument);
    EXPECT_THROW(fake::AddResource(6, 1, {0}), std::invalid_argument);
    // The counterpart to the throws above: a consulted name with a valid number is taken.
    EXPECT_NO_THROW(fake::Fail("DeleteFileA", 1));
}

TEST_F(FakeTest, AFileOpenedWithoutSharingIsHeldUntilClosed)
{
    const std::string file = scratch_ + "\\held.exe";
    // Share mode 0 lets nobody else open the file for reading, writing or deleting while this
    // handle lives. The delete, the second open and the launch below each run into it.
    HANDLE held = CreateFileA(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // CREATE_ALWAYS would truncate the existing file, so this open has to be refused before it
    // touches the contents.
    EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL),
              INVALID_HANDLE_VALUE);
    STARTUPINFOA startup = {};
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes its command line as a writable buffer, hence an array and not a string
    // literal.
    char commandLine[] = "";
    EXPECT_FALSE(CreateProcessA(file.c_str(), commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                                &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    // After the close, the same launch and delete go through with unchanged arguments, which shows
    // that the handle alone stood in their way.
    EXPECT_TRUE(CloseHandle(held));
    // Nothing was ever written to the file, so the fake starts an empty one. The started process
    // does not keep the file from being deleted on the next line either.
    EXPECT_TRUE(CreateProcessA(file.c_str(), commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                               &startup, &process));
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}

TEST_F(FakeTest, FailedCallsSetTheErrorCodeAndSuccessesLeaveIt)
{
    const std::string dir = scratch_ + "\\d", file = scratch_ + "\\f";
    // The file is made with the host's own calls, through the translated path, so that setting the
    // scene needs no platform call.
    std::fclose(std::fopen(fake::HostPath(file).c_str(), "w"));
    // The order of the rows matters: the last one leaves ERROR_PATH_NOT_FOUND as the last error,
    // and the check after the loop expects to find exactly that value.
    struct {
        const char *what;
        std::string name;
        DWORD error;
        // clang-format off
    } const cases[] = {
        {"a directory holds the name", dir, ERROR_ALREADY_EXISTS},
        {"a file holds the name", file, ERROR_ALREADY_EXISTS},
        {"the parent is missing", scratch_ + "\\no\\d", ERROR_PATH_NOT_FOUND},
    };
    // clang-format on
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(CreateDirectoryA(c.name.c_str(), NULL));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A success does not reset the last error, so a caller may read it only after a call that
    // reported failure.
    ASSERT_TRUE(CreateDirectoryA((scratch_ + "\\e").c_str(), NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << "left as it was";

    // With 1 the next call fails, although this test has already made several. ERROR_FILE_EXISTS
    // is not what the table above gets for a taken name, so seeing it proves that the scripted
    // code came through.
    fake::Fail("CreateDirectoryA", 1, ERROR_FILE_EXISTS);
    EXPECT_FALSE(CreateDirectoryA((scratch_ + "\\g").c_str(), NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // A scripted failure has no side effect: the parent exists and the name is free, yet no folder
    // appears.
    EXPECT_FALSE(fake::Exists(scratch_ + "\\g"));

    char name[MAX_PATH];
    // The number 1 asks for a name built from that number instead of a search for a free one. The
    // missing folder is still noticed, and reported as ERROR_DIRECTORY, not as the
    // ERROR_PATH_NOT_FOUND that CreateDirectoryA gives.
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
    // The length leaves out the terminator: 3 for "C:\", 12 for the Cyrillic name, a backslash, 6
    // for "Lukasz" and a backslash make 23.
    EXPECT_EQ(GetTempPathA(MAX_PATH, ansi), 23u);
    EXPECT_STREQ(ansi, "C:\\????????????\\Lukasz\\");

    // U+FF3C is the fullwidth backslash and U+0141 the L with stroke. A hex escape swallows every
    // hex digit that follows it, so the character after \x0141 must not be one; x is not.
    const char16_t lookAlike[] = u"\xFF3C\x0141x";
    // It starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL usedDefault = TRUE;
    // The length -1 converts the terminator too, so three characters count as 4. Best fit turns
    // the fullwidth backslash into a real one, so a path can gain a separator that its wide form
    // does not have.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lookAlike, -1, ansi, MAX_PATH, NULL, &usedDefault), 4);
    EXPECT_STREQ(ansi, "\\Lx");
    EXPECT_FALSE(usedDefault) << "best fit is silent";
    // With the flag, both look-alikes become the default character and usedDefault reports it, so
    // a caller can tell that the name did not survive the conversion.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, lookAlike, -1, ansi, MAX_PATH, NULL,
                                  &usedDefault),
              4);
    EXPECT_STREQ(ansi, "??x");
    EXPECT_TRUE(usedDefault);
    // Both accented letters exist in code page 1252, so the characters are not the trouble here:
    // three of them and a terminator need 4 bytes, and the buffer is said to hold 3.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"\u00e9t\u00e9", -1, ansi, 3, NULL,
                                  &usedDefault),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // After a return of 0 the buffer holds no string. The array is read with an explicit length
    // because reading up to a terminator could run past the junk.
    EXPECT_EQ(std::string(ansi, 3), "XXX") << "junk, no terminator";

    const std::string questionable = scratch_ + "\\?.exe";
    EXPECT_EQ(CreateFileA(questionable.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(CreateDirectoryA(questionable.c_str(), NULL));

    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(GetProcAddress(kernel, "GetShortPathNameW"), nullptr);
    // A null pointer takes the export away, which lets a test play a system that lacks the
    // function. The module handle fetched earlier stays good.
    fake::SetKernelExport("GetShortPathNameW", nullptr);
    EXPECT_EQ(GetProcAddress(kernel, "GetShortPathNameW"), nullptr);
    EXPECT_EQ(GetLastError(), 127u); // ERROR_PROC_NOT_FOUND
    // This test has called GetTempPathA directly above, but a lookup by name answers from the
    // export table alone.
    EXPECT_EQ(GetProcAddress(kernel, "GetTempPathA"), nullptr) << "only what the table holds";
}

// A short name stands for a folder or file on the host, so GetShortPathNameW gives it only once
// that exists there, and otherwise fails as the platform does for a path it cannot find.
TEST_F(FakeTest, AShortPathNameIsGivenOnlyForAPathThatExists)
{
    typedef DWORD(WINAPI * ShortPathNameProc)(LPCWSTR, LPWSTR, DWORD);
    const ShortPathNameProc shortPathName = KernelProc<ShortPathNameProc>("GetShortPathNameW");
    ASSERT_NE(shortPathName, nullptr);
    // Each char is widened by itself, which is right for ASCII characters only; a scratch path
    // with others would come out wrong.
    const std::u16string root(scratch_.begin(), scratch_.end());
    const std::u16string setup = root + u"\\Установка.exe";
    // Setting the short name creates nothing on the host, so the first query still fails with
    // ERROR_FILE_NOT_FOUND.
    fake::SetShortName(u"Установка.exe", u"____~OHF.EXE");
    WCHAR shortPath[MAX_PATH];
    EXPECT_EQ(shortPathName(setup.c_str(), shortPath, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // The host file is created under the short name, not the Cyrillic one, and that is enough for
    // the long path to count as existing.
    std::fclose(std::fopen(fake::HostPath(scratch_ + "\\____~OHF.EXE").c_str(), "w"));
    // The 13 is the backslash plus the 12 characters of "____~OHF.EXE"; the terminator is not
    // counted.
    EXPECT_EQ(shortPathName(setup.c_str(), shortPath, MAX_PATH), root.size() + 13);
    EXPECT_EQ(std::u16string(shortPath), root + u"\\____~OHF.EXE");
}

TEST_F(FakeTest, CodePage932HasLeadBytesAndKeepsTheirSecondByte)
{
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    // Before a test changes it, the code page is a single-byte one: a character takes one byte at
    // most and the list of lead byte ranges is empty.
    EXPECT_EQ(info.MaxCharSize, 1u);
    EXPECT_EQ(info.LeadByte[0], 0);

    fake::SetAnsiCodePage(932);
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    // The ranges are pairs of first and last byte, 0x81 to 0x9F and 0xE0 to 0xFC, and the zeros
    // that fill the rest of the array end the list. In the path below, 0x83 and 0x95 fall in the
    // first range, so the 0x5C after each belongs to its character and must not become a slash.
    const BYTE ranges[MAX_LEADBYTES] = {0x81, 0x9F, 0xE0, 0xFC};
    // The whole array is compared, so leftovers behind the second pair would fail the test.
    EXPECT_EQ(std::vector<BYTE>(info.LeadByte, info.LeadByte + MAX_LEADBYTES),
              std::vector<BYTE>(ranges, ranges + MAX_LEADBYTES));
    // ソ\表示: the 0x5C inside each character stays, the one between them is a separator.
    EXPECT_EQ(fake::HostPath("C:\\\x83\x5c\\\x95\x5c\x8e\xa6"), "C:/\x83\x5c/\x95\x5c\x8e\xa6");
}

// The module handle is the base of an image whose headers give its size; a resource's bytes lie
// inside it, and a read past their end faults (the stub's tests see a crash, not a quiet read).
TEST_F(FakeTest, ResourcesLieInAModuleImageOfTheirLanguage)
{
    const std::vector<uint8_t> english = {1, 2, 3}, neutral = {4, 5}, german = {6};
    // Given no language, the resource is stored under 1033, as the exact lookup further down
    // shows.
    fake::AddResource(10, 1, english);
    fake::AddResource(10, 1, german, 1031);
    const HMODULE module = fake::Module();
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(base), 2), "MZ");
    // Offset 0x3C of the DOS header holds the offset of the PE signature. Only its low two bytes
    // are read, which is enough while the headers start below 64 KiB.
    const DWORD lfanew = base[0x3C] | base[0x3D] << 8;
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(base + lfanew), 4),
              std::string("PE\0\0", 4));
    // SizeOfImage lies 56 bytes into the optional header, which follows the 4-byte signature and
    // the 20-byte file header.
    const BYTE *size = base + lfanew + 4 + 20 + 56;
    // The field is put together byte by byte, lowest first. The top byte is cast before its shift
    // because a value of 0x80 or more would not fit an int when shifted by 24.
    const DWORD imageSize = size[0] | size[1] << 8 | size[2] << 16 |
                            static_cast<DWORD>(size[3]) << 24;

    // The platform's choice: the neutral language before the user's, before the lowest.
    auto bytesOf = [](HRSRC found) {
        const BYTE *p =
            static_cast<const BYTE *>(LockResource(LoadResource(fake::Module(), found)));
        return std::vector<uint8_t>(p, p + SizeofResource(fake::Module(), found));
    };
    // At this point 1031 and 1033 are present and 1031 is the lower, so getting the English bytes
    // shows that the user's language is 1033 until a test sets it.
    EXPECT_EQ(bytesOf(FindResourceA(module, MAKEINTRESOURCE(1), RT_RCDATA)), english);
    fake::SetUserLanguage(1031);
    EXPECT_EQ(bytesOf(FindResourceA(module, MAKEINTRESOURCE(1), RT_RCDATA)), german);
    // The user's language is still 1031 and German is still there, so the neutral bytes win by
    // precedence and not for lack of a rival.
    fake::AddResource(10, 1, neutral, 0);
    EXPECT_EQ(bytesOf(FindResourceA(module, MAKEINTRESOURCE(1), RT_RCDATA)), neutral);
    // FindResourceExA takes the type before the name, the reverse of FindResourceA. It looks for
    // the given language alone: 1033 is found even though neutral would be preferred, and 1049
    // gives null with no fallback.
    const HRSRC exact = FindResourceExA(module, RT_RCDATA, MAKEINTRESOURCE(1), 1033);
    EXPECT_EQ(bytesOf(exact), english);
    EXPECT_EQ(FindResourceExA(module, RT_RCDATA, MAKEINTRESOURCE(1), 1049), nullptr);

    const BYTE *last = static_cast<const BYTE *>(LockResource(LoadResource(module, exact)));
    // The same header bytes are read again: the base stays where it was when a resource is added,
    // and the size is updated in place. imageSize dates from before the neutral resource was
    // added.
    const DWORD sizeNow = size[0] | size[1] << 8 | size[2] << 16 |
                          static_cast<DWORD>(size[3]) << 24;
    EXPECT_GT(sizeNow, imageSize) << "the image grows with each resource";
    const BYTE *latest = static_cast<const BYTE *>(LockResource(
        LoadResource(module, FindResourceExA(module, RT_RCDATA, MAKEINTRESOURCE(1), 0))));
    EXPECT_EQ(latest + neutral.size(), base + sizeNow) << "the last resource ends the image";
    EXPECT_LT(last, latest);
    // The volatile read cannot be optimised away, so the byte just past the image is really
    // touched. The empty pattern accepts whatever the dying process prints.
    EXPECT_DEATH_IF_SUPPORTED((void)*(volatile const BYTE *)(latest + neutral.size()), "");

    // Only two bytes were added for the neutral language, yet the reported size becomes 1000. A
    // test can thus present a resource whose stated size does not match its data.
    fake::SetResourceSize(10, 1, 0, 1000);
    EXPECT_EQ(SizeofResource(module, FindResourceExA(module, RT_RCDATA, MAKEINTRESOURCE(1), 0)),
              1000u);
}

// A handle is on a file, not a name: its identity and its sharing go with the file when another
// process renames it, a name that exists (a link among them) refuses CREATE_NEW, and a file
// marked for deletion through a handle goes when that handle closes, wherever it then lies.
TEST_F(FakeTest, HandlesAreOnFilesNotNames)
{
    const std::string a = scratch_ + "\\a.exe", b = scratch_ + "\\b.exe",
                      away = scratch_ + "\\away";
    const std::string link = scratch_ + "\\link.exe", outside = scratch_ + "\\outside.txt";
    std::fclose(std::fopen(fake::HostPath(outside).c_str(), "w"));
    ASSERT_EQ(symlink(fake::HostPath(outside).c_str(), fake::HostPath(link).c_str()), 0);
    // The link's target exists, and the link's own name is taken, so CREATE_NEW fails instead of
    // writing through to the outside file.
    EXPECT_EQ(CreateFileA(link.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    HANDLE w =
        CreateFileA(a.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, NULL);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(a.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    DWORD written;
    ASSERT_TRUE(WriteFile(w, "wizard", 6, &written, NULL));
    BY_HANDLE_FILE_INFORMATION first, second;
    // This identity is the reference for the rest of the test: it is read through the writing
    // handle and must match what later handles on the same file report.
    ASSERT_TRUE(GetFileInformationByHandle(w, &first));
    ASSERT_TRUE(CloseHandle(w));

    // Sharing read alone is what refuses the replacement, the rewrite and the deletion below. The
    // reparse point flag opens a link itself instead of following it.
    HANDLE held = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileInformationByHandle(held, &second));
    // The volume serial and both index halves must equal those of the closed writing handle. The
    // size is checked against 6, the bytes of "wizard", and not against the first reading.
    EXPECT_EQ((std::vector<DWORD>{second.dwVolumeSerialNumber, second.nFileIndexHigh,
                                  second.nFileIndexLow, second.nFileSizeLow}),
              (std::vector<DWORD>{first.dwVolumeSerialNumber, first.nFileIndexHigh,
                                  first.nFileIndexLow, 6}));
    // Another process can neither replace nor rewrite a file held without write or delete
    // sharing; the launch, which shares read and delete, can start it.
    std::fclose(std::fopen(fake::HostPath(b).c_str(), "w"));
    // The calls that play another process return the error code itself, with 0 for success, so
    // there is no last error to read.
    EXPECT_EQ(fake::OtherProcessReplaces(a, b), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(fake::OtherProcessWrites(a, {'x'}), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileA(a.c_str()));
    STARTUPINFOA startup = {};
    PROCESS_INFORMATION process = {};
    char commandLine[] = "";
    EXPECT_TRUE(CreateProcessA(a.c_str(), commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                               &process));

    // Its folder moved away from under it (as Wine allows): the handle stays on the file.
    ASSERT_EQ(mkdir(fake::HostPath(away).c_str(), 0755), 0);
    // The host's rename goes past the fake's sharing checks, which would refuse such a move while
    // held is open.
    ASSERT_EQ(rename(fake::HostPath(a).c_str(), fake::HostPath(away + "\\a.exe").c_str()), 0);
    // A second file takes over the old name while the first still exists elsewhere, so the two
    // must have different indexes.
    std::fclose(std::fopen(fake::HostPath(a).c_str(), "w"));
    // The 7 shares read, write and delete. If sharing were tracked by name, this open would clash
    // with held, which was opened under the same name.
    HANDLE other = CreateFileA(a.c_str(), DELETE | FILE_READ_ATTRIBUTES, 7, NULL, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << "another file now: held's sharing is not in the way";
    ASSERT_TRUE(GetFileInformationByHandle(other, &second));
    EXPECT_NE(second.nFileIndexLow, first.nFileIndexLow);
    ASSERT_TRUE(CloseHandle(other));
    EXPECT_EQ(CreateFileA((away + "\\a.exe").c_str(), DELETE, 7, NULL, OPEN_EXISTING, 0, NULL),
              INVALID_HANDLE_VALUE)
        << "the held file refuses deletion under its new name too";
    ASSERT_TRUE(CloseHandle(held));

    typedef BOOL(WINAPI * SetInfoProc)(HANDLE, int, LPVOID, DWORD);
    const SetInfoProc setInfo = KernelProc<SetInfoProc>("SetFileInformationByHandle");
    ASSERT_NE(setInfo, nullptr);
    HANDLE gone = CreateFileA((away + "\\a.exe").c_str(), DELETE | FILE_READ_ATTRIBUTES, 7, NULL,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(gone, INVALID_HANDLE_VALUE);
    // The folder is renamed after the handle is opened and before the file is marked, so neither
    // the path given to CreateFileA nor its folder exists any more when the deletion happens.
    ASSERT_EQ(rename(fake::HostPath(away).c_str(), fake::HostPath(away + "2").c_str()), 0);
    BYTE yes = 1;
    // Information class 4 is the delete disposition, and its data is a single byte. The file goes
    // at the CloseHandle that follows, not here.
    ASSERT_TRUE(setInfo(gone, 4, &yes, 1));
    ASSERT_TRUE(CloseHandle(gone));
    EXPECT_EQ(ListFolder(fake::HostPath(away + "2")), std::vector<std::string>{});
    EXPECT_TRUE(fake::Exists(a)) << "the name it was opened by is another file's now";

    // A link opened as itself: its own identity, nothing to read.
    HANDLE own = CreateFileA(link.c_str(), GENERIC_READ, 1, NULL, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(own, INVALID_HANDLE_VALUE);
    // A link opened as itself has no contents, so there is nothing for a mapping to show.
    EXPECT_EQ(CreateFileMappingA(own, NULL, PAGE_READONLY, 0, 0, NULL), nullptr);
    ASSERT_TRUE(CloseHandle(own));
}

// Sharing counts only handles that read, write or delete: one for the attributes alone refuses
// nobody. A folder opened (with backup semantics) without delete sharing cannot be moved or
// removed, while files are still made in it.
TEST_F(FakeTest, SharingCountsHandlesThatReadWriteOrDelete)
{
    const std::string file = scratch_ + "\\f.exe", folder = scratch_ + "\\d";
    std::fclose(std::fopen(fake::HostPath(file).c_str(), "w"));
    // Share mode 0 would block everyone if this handle counted, which makes it the strictest case
    // for the rule.
    HANDLE attributes =
        CreateFileA(file.c_str(), FILE_READ_ATTRIBUTES, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(attributes, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fake::OtherProcessMoves(file, scratch_ + "\\g.exe"), 0u);
    EXPECT_TRUE(CloseHandle(attributes));

    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    EXPECT_EQ(CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY, 3, NULL, OPEN_EXISTING, 0, NULL),
              INVALID_HANDLE_VALUE)
        << "a folder needs backup semantics";
    // Delete sharing is the one left out, and moving or removing the folder needs it. Creating a
    // file inside does not open the folder for deletion, so that still works.
    HANDLE held = CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fake::OtherProcessMoves(folder, scratch_ + "\\e"),
              static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE inside =
        CreateFileA((folder + "\\x.exe").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    EXPECT_NE(inside, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(inside));
    // The folder has to be empty before RemoveDirectoryA is tried, so that the sharing violation
    // is the reason for its refusal and the removal after the close can succeed.
    EXPECT_TRUE(DeleteFileA((folder + "\\x.exe").c_str()));
    EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CloseHandle(held));
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

// Views of a mapping start at multiples of 64 KiB and give the file's bytes; an empty file cannot
// be mapped.
TEST_F(FakeTest, MappedViewsGiveTheFilesBytes)
{
    const std::string file = scratch_ + "\\big.bin", empty = scratch_ + "\\empty.bin";
    // 200000 bytes reach past three units of 64 KiB (196608), so a view can start at an aligned
    // offset well inside the file.
    const std::vector<uint8_t> bytes = RandomBytes(200000, 3);
    HANDLE w = CreateFileA(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    DWORD written;
    ASSERT_TRUE(WriteFile(w, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL));
    ASSERT_TRUE(CloseHandle(w));
    CloseHandle(CreateFileA(empty.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL));

    HANDLE r =
        CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    HANDLE mapping = CreateFileMappingA(r, NULL, PAGE_READONLY, 0, 0, NULL);
    ASSERT_NE(mapping, nullptr);
    // The offset 1000 is not a multiple of 65536, which is refused even though the ten bytes lie
    // inside the file.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 1000, 10), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    // From 131072, twice 65536, 68928 bytes remain; asking for one more is refused, not cut short.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 131072, 200000 - 131072 + 1), nullptr);
    // A length of 0 maps everything from the offset to the end of the file, here 68928 bytes.
    const BYTE *view =
        static_cast<const BYTE *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 131072, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(view, view + 200000 - 131072),
              std::vector<uint8_t>(bytes.begin() + 131072, bytes.end()));
    // Neither refused view is listed, nor is the file handle r, though it is still open: the list
    // names just the mapping and its one view.
    EXPECT_EQ(fake::Unreleased(), (std::vector<std::string>{"a file mapping", "a mapped view"}));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(r));

    HANDLE e =
        CreateFileA(empty.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(CreateFileMappingA(e, NULL, PAGE_READONLY, 0, 0, NULL), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    EXPECT_TRUE(CloseHandle(e));
}

// ADVAPI32 comes only by its full path in the system directory; the token says what the test set;
// a descriptor is a heap block known by its SDDL until it is released.
TEST_F(FakeTest, TokenAndDescriptorsComeFromAdvapiByItsFullPath)
{
    EXPECT_THROW(LoadLibraryA("advapi32.dll"), std::invalid_argument) << "a bare name searches";
    // A full path to another folder is an ordinary failure with a null result, while the bare name
    // above throws.
    EXPECT_EQ(LoadLibraryA("C:\\Downloads\\ADVAPI32.DLL"), nullptr);
    char system[MAX_PATH];
    // The 19 leaves out the terminator, and the path has no backslash at its end, so the next line
    // adds one.
    ASSERT_EQ(GetSystemDirectoryA(system, MAX_PATH), 19u);
    HMODULE advapi = LoadLibraryA((std::string(system) + "\\advapi32.dll").c_str());
    ASSERT_NE(advapi, nullptr);

    typedef BOOL(WINAPI * OpenProc)(HANDLE, DWORD, HANDLE *);
    typedef BOOL(WINAPI * InfoProc)(HANDLE, int, LPVOID, DWORD, LPDWORD);
    typedef BOOL(WINAPI * SddlProc)(LPCSTR, DWORD, LPVOID *, LPDWORD);
    // The result passes through a plain function pointer type and is cast to the real signature
    // below; it must be called only as that.
    auto proc = [advapi](const char *name) {
        return reinterpret_cast<void (*)()>(GetProcAddress(advapi, name));
    };
    const OpenProc open = reinterpret_cast<OpenProc>(proc("OpenProcessToken"));
    const InfoProc info = reinterpret_cast<InfoProc>(proc("GetTokenInformation"));
    const SddlProc sddl =
        reinterpret_cast<SddlProc>(proc("ConvertStringSecurityDescriptorToSecurityDescriptorA"));
    ASSERT_TRUE(open && info && sddl);
    for (auto elevation : {fake::kNotElevated, fake::kElevated, fake::kNoElevationClass}) {
        SCOPED_TRACE(elevation);
        fake::SetElevation(elevation);
        HANDLE token;
        ASSERT_TRUE(open(GetCurrentProcess(), TOKEN_QUERY, &token));
        // Starting at 7, which is neither answer, shows that the call really wrote the 0 or 1.
        DWORD elevated = 7, returned = 0;
        // Class 20 asks for the token's elevation. With kNoElevationClass the query itself fails,
        // so a caller must not read the value without checking the result.
        const BOOL read = info(token, 20, &elevated, sizeof elevated, &returned);
        EXPECT_EQ(read != FALSE, elevation != fake::kNoElevationClass);
        if (read) {
            EXPECT_EQ(elevated, elevation == fake::kElevated ? 1u : 0u);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
        EXPECT_TRUE(CloseHandle(token));
    }

    LPVOID descriptor = nullptr;
    // The revision is checked: 2 is refused and 1 is accepted below.
    EXPECT_FALSE(sddl("D:P", 2, &descriptor, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    ASSERT_TRUE(sddl("D:P(A;;FA;;;SY)", 1, &descriptor, NULL));
    EXPECT_EQ(fake::DescriptorText(descriptor), "D:P(A;;FA;;;SY)");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    EXPECT_TRUE(CreateDirectoryA((scratch_ + "\\ws").c_str(), &attributes));
    // The log must be read straight after the call, since back() is the latest one recorded. The
    // second argument is logged as the descriptor's text followed by the inherit flag, FALSE here.
    EXPECT_EQ(fake::Calls().back().args[1], "D:P(A;;FA;;;SY) no-inherit");
    LocalFree(descriptor);
    // The released pointer serves only as a key to look up, and it is no longer known.
    EXPECT_EQ(fake::DescriptorText(descriptor), "");
    EXPECT_THROW(CreateDirectoryA((scratch_ + "\\ws2").c_str(), &attributes), std::invalid_argument)
        << "a descriptor that was released";
    EXPECT_TRUE(FreeLibrary(advapi));
    EXPECT_EQ(GetProcAddress(advapi, "OpenProcessToken"), nullptr) << "no longer loaded";
}

// NTDLL's NtCreateFile makes a new directory and the handle on it in one step: its sharing holds
// from the start, a name that anything holds (a link not followed) collides, a failure is a status
// and leaves the last error alone, and what the platform refuses or the fake cannot model is
// refused.
TEST_F(FakeTest, NtCreateFileMakesANewDirectoryHeldFromItsStart)
{
    // As the stub finds them, in the stub's types: the fake's must be the calls the stub makes.
    const NtCreateFileProc create = NtdllProc<NtCreateFileProc>("NtCreateFile");
    const RtlNtStatusToDosErrorProc toError =
        NtdllProc<RtlNtStatusToDosErrorProc>("RtlNtStatusToDosError");
    ASSERT_TRUE(create && toError);
    // The object attributes point to name, and name points into text, so all three live outside
    // the lambda and are reused by each call of make.
    std::u16string text;
    UNICODE_STRING name = {};
    OBJECT_ATTRIBUTES object = {sizeof object, NULL, &name, OBJ_CASE_INSENSITIVE, NULL, NULL};
    IO_STATUS_BLOCK io;
    HANDLE h = NULL;
    // Turns a path into the NT form and asks for a directory with read and write but no delete
    // sharing. The defaults are the request that succeeds, so a check changes only the argument it
    // is about.
    auto make = [&](const std::string &path, ACCESS_MASK access = FILE_LIST_DIRECTORY | SYNCHRONIZE,
                    ULONG disposition = FILE_CREATE) {
        text = u"\\??\\";
        for (char c : path)
            text += static_cast<char16_t>(c == '/' ? '\\' : c);
        name.Buffer = &text[0];
        // The lengths are in bytes, not characters, and count no terminator: a text of 20
        // characters gives 40.
        name.Length = name.MaximumLength = static_cast<USHORT>(text.size() * 2);
        return static_cast<DWORD>(create(&h, access, &object, &io, NULL, FILE_ATTRIBUTE_NORMAL,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                                         FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL,
                                         0));
    };
    const std::string folder = scratch_ + "\\ws";
    ASSERT_EQ(make(folder), 0u);
    EXPECT_TRUE(fake::IsDirectory(folder));
    EXPECT_EQ(fake::OtherProcessMoves(folder, scratch_ + "\\away"),
              static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
    HANDLE inside =
        CreateFileA((folder + "\\x.exe").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    EXPECT_NE(inside, INVALID_HANDLE_VALUE) << "files are made in it";
    EXPECT_TRUE(CloseHandle(inside));
    // Each call of make passes the same h, so the handle is closed before the next one.
    EXPECT_TRUE(CloseHandle(h));
    // The move now succeeds, and it leaves the folder "away" that the loop below needs as its
    // taken name.
    EXPECT_EQ(fake::OtherProcessMoves(folder, scratch_ + "\\away"), 0u);

    // Taken: a folder, a file, a link to a folder (not followed: nothing made in it).
    mkdir((scratch_ + "/target").c_str(), 0755);
    symlink((scratch_ + "/target").c_str(), (scratch_ + "/link").c_str());
    std::fclose(std::fopen((scratch_ + "/file").c_str(), "w"));
    // 1234 is a marker: if one of the failures up to the GetLastError check set the last error, it
    // would be gone.
    SetLastError(1234);
    for (const char *taken : {"away", "file", "link"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(make(scratch_ + "/" + taken), 0xC0000035u) << "STATUS_OBJECT_NAME_COLLISION";
    }
    EXPECT_EQ(ListFolder(scratch_ + "/target"), Names{});
    EXPECT_EQ(make(scratch_ + "/no/such"), 0xC000003Au) << "STATUS_OBJECT_PATH_NOT_FOUND";
    // The scripted code is an NT status here, not a Win32 error, and comes back unchanged. It is
    // used up by the next call, so the one after it fails for its own reason.
    fake::Fail("NtCreateFile", 1, 0xC000007F);
    EXPECT_EQ(make(scratch_ + "/full"), 0xC000007Fu);
    EXPECT_EQ(GetLastError(), 1234u) << "a status, never the last error";
    EXPECT_EQ(make(scratch_ + "/s", FILE_LIST_DIRECTORY), 0xC000000Du)
        << "synchronous I/O needs SYNCHRONIZE";
    // The request is refused before anything is made, so no folder is left behind.
    EXPECT_FALSE(fake::IsDirectory(scratch_ + "\\s"));
    EXPECT_EQ(toError(0xC0000035), static_cast<ULONG>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(toError(0xC0000022), static_cast<ULONG>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(toError(0x12345678), 317u) << "ERROR_MR_MID_NOT_FOUND";

    // An unsupported disposition throws instead of returning a status, so a test cannot take a
    // limit of the fake for an answer of the platform.
    EXPECT_THROW(make(scratch_ + "/o", FILE_LIST_DIRECTORY | SYNCHRONIZE, 1), std::invalid_argument)
        << "opens nothing that exists";
    object.Attributes = 0;
    EXPECT_THROW(make(scratch_ + "/c"), std::invalid_argument)
        << "names as the file calls take them";
    // The valid value is put back, as the descriptor is further down, so that each throw has a
    // single cause.
    object.Attributes = OBJ_CASE_INSENSITIVE;
    int notADescriptor = 0;
    // The address of a plain int was never handed out as a descriptor, and the fake refuses it.
    object.SecurityDescriptor = &notADescriptor;
    EXPECT_THROW(make(scratch_ + "/d"), std::invalid_argument);
    object.SecurityDescriptor = NULL;
    // A root directory would make the name relative to a handle; the fake takes full names alone.
    object.RootDirectory = reinterpret_cast<HANDLE>(0x100);
    EXPECT_THROW(make(scratch_ + "/r"), std::invalid_argument);
}

} // namespace
