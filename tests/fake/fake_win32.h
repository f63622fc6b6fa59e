// The scriptable fake behind the host declarations of the Windows calls.
//
// Every call that the stub makes is recorded in order with its key arguments as text. Any call that
// can fail on the platform can be made to fail, once or always, with the error code that
// GetLastError then reports; asking for a failure the fake never consults (or a misspelt name), or
// for anything else the fake cannot honour, throws std::invalid_argument, which ends the test. A
// failed call sets the error code as the platform does; a successful one leaves it alone. Files
// and directories live in a real scratch folder (paths are used as given, with backslashes turned
// into slashes by characters of the ANSI code page); a file opened without sharing cannot be opened
// again, deleted or started until its handle is closed. The local heap and the file handles are
// counted so a test can prove nothing leaks or is released twice; resources and strings are served
// from tables that the test fills. Hooks run at the moments a test wants to look at the world:
// while a message box is up, and while the launched program runs.
#ifndef STUB_TESTS_FAKE_WIN32_H
#define STUB_TESTS_FAKE_WIN32_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32.h"

// Error codes the fake reports or tests ask for, beyond those the stub itself reads.
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_INVALID_NAME 123
#define ERROR_DIRECTORY 267
#define ERROR_UNKNOWN_REVISION 1305
#define ERROR_INVALID_OWNER 1307
#define ERROR_MAPPED_ALIGNMENT 1132
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127

namespace fake {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

struct ExitCalled {
    UINT code;
};

struct MessageBoxShown {
    HWND owner;
    std::string text;
    bool captionNull;
    std::string caption;
    UINT type;
};

struct ProcessStarted {
    std::string application;
    bool commandLineNull;
    std::string commandLine;
    bool inheritHandles;
    DWORD creationFlags;
    bool environmentNull;
    bool currentDirectoryNull;
    DWORD startupInfoSize;
    DWORD startupInfoFlags;
};

// Forgets everything: calls, failures, heap, resources, hooks and scripted values. `scratch` is a
// real, existing folder; the temporary path defaults to it (with a trailing backslash).
void Reset(const std::string &scratch);

// --- What happened ---
const std::vector<Call> &Calls();
// Call names in order, leaving out the names in `skip` (say, the heap calls).
std::vector<std::string> CallNames(const std::vector<std::string> &skip = {});
const std::vector<MessageBoxShown> &MessageBoxes();
const std::vector<ProcessStarted> &Processes();
// True when the window was created and not yet destroyed.
bool ProgressWindowAlive();
// LocalFree of a block that is not live.
int BadFrees();
// CloseHandle (or FreeLibrary, UnmapViewOfFile) of what is not open.
int BadCloses();
// File handles from CreateFileA not yet closed.
size_t OpenFiles();
// What else the run opened and did not release: file mappings, mapped views, the process token,
// ADVAPI32 loads.
std::vector<std::string> Unreleased();

// --- Failures ---
// Makes the nth call of `name` from now on fail (1 = the next one); nth 0 makes every call fail.
// GetLastError then reports `error`; a native call (NtCreateFile) returns `error` as its status
// instead and leaves the last error alone. Only calls that can fail on the platform may be named.
void Fail(const std::string &name, int nth = 0, DWORD error = ERROR_ACCESS_DENIED);
// The names Fail() takes: every call of the stub that can fail on the platform.
std::vector<std::string> FailableCalls();
// WriteFile reports success but writes only this many bytes.
void ShortWrite(DWORD bytes);

// --- Process ---
void SetCommandLine(const std::string &bytes);
void SetStartupInfo(DWORD flags, WORD showWindow);
HMODULE Module();
// May be longer than the caller's buffer: the name is then cut without a terminator, as on the
// older platforms.
void SetModuleFileName(const std::string &name);
// The name held in wide form; GetModuleFileNameA gives its ANSI form (see "Wide forms").
void SetModuleFileNameW(const std::u16string &name);

// --- Resources (numeric ids only, which is all the stub uses) ---
// Module() is the base of a real image: its headers (the DOS header, the PE signature, an optional
// header whose SizeOfImage covers every resource) and the resources' bytes, each ending at a page
// boundary with an inaccessible page after it, so that a read past a resource's end faults.
// Strings come from AddString, never from a resource of type 6.
void AddResource(UINT type, UINT name, const std::vector<uint8_t> &bytes, WORD language = 1033);
// What SizeofResource reports for a resource, as a damaged data entry can make it: more than its
// bytes, past the end of the image.
void SetResourceSize(UINT type, UINT name, WORD language, DWORD size);
// FindResourceA takes a resource in the neutral language (0) first, then in the user's (1033
// unless set), then the lowest; FindResourceExA takes the language asked for only.
void SetUserLanguage(WORD language);
void AddString(UINT id, const std::string &text);

// --- Heap ---
size_t LiveBlocks();
// LocalAlloc of more than this many bytes fails, as on a machine short of memory.
void SetHeapLimit(size_t bytes);
bool IsLive(const void *block);

// --- Code page ---
// The ANSI code page: 1252 (the default, single-byte) or 932 (Japanese, lead bytes 0x81-0x9F and
// 0xE0-0xFC). It decides how paths are split into characters.
void SetAnsiCodePage(UINT codePage);

// --- Paths and time ---
void SetTempPath(const std::string &path);
void SetTempPathW(const std::u16string &path);
void SetTickCount(DWORD ticks);
std::string HostPath(const std::string &windowsPath);
bool Exists(const std::string &windowsPath);
bool IsDirectory(const std::string &windowsPath);

// --- Wide forms ---
// The platform holds paths in wide form. For a path set in wide form, its ANSI calls give the
// ANSI code page's form: a look-alike where the platform's best fit has one, else '?' for each
// character that the code page lacks (as Windows and Wine do); and a path holding '?' or another
// character no file name may hold names nothing for the file calls (ERROR_INVALID_NAME). A path
// set in ANSI form has the wide form that its bytes give. Conversions know code page 1252 in full
// and ASCII in 932 (anything else throws).
//
// The short (8.3) name of one path component, put in its place by GetShortPathNameW; components
// without one stay as they are (short names can be off on a volume). Folders and files live on
// the host under the name the ANSI calls reach them by: the short one where there is one, else
// the long one in UTF-8. GetShortPathNameW fails for a path that does not exist there.
void SetShortName(const std::u16string &component, const std::u16string &shortName);

// --- Exports found at run time ---
// What GetProcAddress finds in KERNEL32 by name: by default the fake's GetTempPathW,
// GetModuleFileNameW, GetShortPathNameW, SetDefaultDllDirectories, SetDllDirectoryA and
// SetFileInformationByHandle (FileDispositionInfo only: the file goes when that handle closes,
// wherever it now lies), which the host header does not declare, so only GetProcAddress reaches
// them. A null proc removes the export, as on a Windows version that lacks it; Windows 95's wide
// calls that are present but fail are Fail(name, 0, ERROR_CALL_NOT_IMPLEMENTED).
void SetKernelExport(const std::string &name, FARPROC proc);
// The same in ADVAPI32, which LoadLibraryA gives only by its full path in the system directory
// (a bare name throws): OpenProcessToken (the current process's, TOKEN_QUERY), GetTokenInformation
// (TokenElevation only) and ConvertStringSecurityDescriptorToSecurityDescriptorA (revision 1; the
// descriptor is a local-heap block that the fake knows by its text).
void SetAdvapiExport(const std::string &name, FARPROC proc);
// The same in NTDLL, which GetModuleHandleA gives by name (always loaded): NtCreateFile (new
// directories only, made and held in one step, the descriptor recorded, the sharing honoured
// from the start; a name that anything holds, a link among them, is
// STATUS_OBJECT_NAME_COLLISION) and RtlNtStatusToDosError (the statuses the fake gives and a few
// more; 317 for any other, as on the platform).
void SetNtdllExport(const std::string &name, FARPROC proc);

// --- Elevation ---
// What GetTokenInformation says of TokenElevation: not elevated (the default), elevated, or no
// such class (Windows NT 4 to XP: ERROR_INVALID_PARAMETER). Windows 95, whose OpenProcessToken is
// a stub, is Fail("OpenProcessToken", 0, ERROR_CALL_NOT_IMPLEMENTED).
enum Elevation { kNotElevated, kElevated, kNoElevationClass };
void SetElevation(Elevation elevation);
// GetSystemDirectoryA's answer, "C:\WINDOWS\system32" by default.
void SetSystemDirectory(const std::string &path);
// The SDDL a live descriptor was made from; empty for anything else. CreateDirectoryA records it
// as its second argument ("<null>" without security attributes), followed by " inherit" or
// " no-inherit"; NtCreateFile as its fourth ("<null>" without a descriptor).
std::string DescriptorText(const void *descriptor);

// --- Hooks ---
void OnMessageBox(std::function<void(const MessageBoxShown &)> hook);
void OnProgramRun(std::function<void(const ProcessStarted &)> hook);
// Runs `hook` once, just before the nth call of `name` from now on (1 = the next one): the
// moment between two calls of the stub at which another process acts.
void BeforeCall(const std::string &name, int nth, std::function<void()> hook);
// Runs `hook` with the call's name just before every call from now on (after BeforeCall's hooks):
// every moment between two calls of the stub, for another process that acts whenever it can.
void BeforeEachCall(std::function<void(const std::string &)> hook);

// --- Another process of the same user ---
// What it may do to a file under the platform's sharing rules, against the handles the run holds
// open: rename `from` over `windowsPath` (both opened for deletion), or open `windowsPath` for
// writing (sharing everything) and write `bytes` over it. 0 when done, else the error
// (ERROR_SHARING_VIOLATION where a handle of the run refuses it).
DWORD OtherProcessReplaces(const std::string &windowsPath, const std::string &fromWindowsPath);
// Moves a file or folder to a new name (opened for deletion; the new name must be free).
DWORD OtherProcessMoves(const std::string &windowsPath, const std::string &toWindowsPath);
DWORD OtherProcessWrites(const std::string &windowsPath, const std::vector<uint8_t> &bytes);
// The exit code GetExitCodeProcess gives for the program once it has run (0 by default).
void SetProgramExitCode(DWORD code);

} // namespace fake

#endif
