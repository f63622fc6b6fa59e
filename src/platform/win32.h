// The Windows boundary. Every Windows type, constant and call that the stub uses comes in through
// this header: the real <windows.h> in the target build, and our own declarations of the same
// subset in the host build, where a scriptable fake stands behind them. Production code includes
// nothing else of the platform, so it compiles unchanged in both builds.
//
// What each call must do for the stub (the fake honours the same contract):
//   GetCommandLineA      the command line, unchanged for the life of the process
//   GetStartupInfoA      fills a STARTUPINFOA; the caller presets dwFlags to 0
//   GetModuleHandleA     (NULL) the stub's own module; ("KERNEL32.DLL") that module, always loaded;
//                        ("NTDLL.DLL") on Windows NT, the system's own, mapped before any code runs
//   GetProcAddress       an export of a module by name, or NULL where this Windows version lacks
//                        it (see FindKernelProc in module.h)
//   ExitProcess          does not return
//   FindResourceA, LoadResource, LockResource, SizeofResource
//                        the resource bytes in place and their length
//   LoadStringA          the entry, cut to size - 1 characters and a NUL; 0 and "" when missing
//   LocalAlloc           (LMEM_FIXED) a block, not cleared; LocalFree(NULL) does nothing
//   GetTempPathA         the temporary path ending in a backslash; result is its length, or the
//                        size needed when the buffer is too small, or 0 on failure
//   GetTempFileNameA     for a non-zero unique number: forms path + prefix + hex + ".TMP", creates
//                        nothing; 0 when no name can be formed (under Wine also when the path
//                        names no folder, error 267)
//   GetModuleFileNameA   the module's full name; a name that does not fit is cut and may be left
//                        without its terminator (result == buffer size)
//   GetCPInfo            (CP_ACP) the ANSI code page's lead-byte ranges: pairs of first and last
//                        byte, ended by a pair of zeros; none in a single-byte code page
//   GetFullPathNameA     the full form of a path, as the file calls form it before they hand it
//                        on: relative parts, '/', "." and ".." resolved; result as GetTempPathA's
//   MultiByteToWideChar  (CP_ACP, 0, ...) an ANSI text in wide form, by the table the file calls
//                        use; 0 on failure
//   WideCharToMultiByte  (CP_ACP, WC_NO_BEST_FIT_CHARS, ...) a wide text in the ANSI code page;
//                        sets the used-default flag where a character has no form there. Without
//                        the flag a character may become a look-alike (best fit) without a word.
//                        0 on failure, with the output not to be trusted
//   CreateDirectoryA     fails with ERROR_ALREADY_EXISTS when anything, file or directory, holds
//                        the name
//   NtCreateFile         (NTDLL, found at run time; FILE_CREATE, FILE_DIRECTORY_FILE) a new
//                        directory and a handle on it in one step: the handle's sharing holds from
//                        the directory's first moment. STATUS_OBJECT_NAME_COLLISION when anything
//                        holds the name (a link at it is not followed); sets no last error
//   RtlNtStatusToDosError (NTDLL, found at run time) the Windows error for a status
//   CreateFileA, WriteFile, CloseHandle, DeleteFileA, RemoveDirectoryA
//                        a file opened without sharing cannot be opened again, deleted or started
//                        until its handle is closed
//   GetLastError         the error code of the thread's last failed call; SetLastError sets it
//   CreateProcessA       the command line is exactly the one given, nothing put in front
//   WaitForSingleObject  (INFINITE) returns once the process has ended
//   CreateDialogParamA   a modeless dialog, hidden unless its template says otherwise
//   ShowWindow, UpdateWindow, DestroyWindow
//   MessageBoxA          returns once dismissed; a NULL caption gives the platform's default
//   FormatMessageA       (FROM_STRING | ALLOCATE_BUFFER) a new local-heap block with the inserts
//                        filled in, or 0 with no block
// The ANSI calls give a character that the code page lacks as '?' (or as a look-alike): a path
// holding one names no file for the ANSI file calls.
// Failures are read from GetTempFileNameA, CreateDirectoryA (and GetLastError after it),
// NtCreateFile (its status), GetFullPathNameA, MultiByteToWideChar,
// CreateFileA, WriteFile, CreateProcessA, FormatMessageA, GetCPInfo, GetProcAddress,
// WideCharToMultiByte and from the lengths that the path calls report.
#ifndef STUB_PLATFORM_WIN32_H
#define STUB_PLATFORM_WIN32_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h> // the structures of the native calls; the calls themselves are found at run time
#else
#include "host_win32.h"
#endif

#endif
