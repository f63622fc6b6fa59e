// Host build only: our own declarations of the Win32 subset that the stub uses, written from what
// the code needs. Widths follow the platform (DWORD and LONG are 32 bits, handles are pointers), so
// the code behaves as it does on Windows; the definitions live in the test fake.
#ifndef STUB_PLATFORM_HOST_WIN32_H
#define STUB_PLATFORM_HOST_WIN32_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define CALLBACK
#define NTAPI

// An int rather than a C++ bool, so a successful call may give any non-zero value: test results
// against zero, not for equality with TRUE.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint16_t USHORT;
// Taken from uint32_t because unsigned long is 64 bits on many hosts; sums and differences then
// wrap at 32 bits as they do on Windows.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
// Signed, so that a failure status, which has its top bit set, is negative: 0xC0000022 in 32 bits
// is below zero, and a test for status >= 0 tells success.
typedef LONG NTSTATUS;
typedef DWORD ACCESS_MASK;
typedef unsigned int UINT;
typedef char CHAR;
typedef char16_t WCHAR; // 16 bits, as on the platform
typedef size_t SIZE_T;
typedef intptr_t INT_PTR;
// As wide as a pointer, so that a resource number carried in a pointer survives the way back:
// SilencedBy casts name and type through it before narrowing them to DWORD.
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef void *LPVOID;
typedef const void *LPCVOID;
typedef BYTE *LPBYTE;
typedef DWORD *LPDWORD;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef BOOL *LPBOOL;

// An untyped pointer, so a block of any object type goes to LocalFree without a cast, while
// LocalAlloc's result needs one in C++.
typedef void *HANDLE;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;
// Pointers to structs that are left undefined: the compiler then refuses a window where a module
// or a resource is wanted, which plain HANDLEs would let through.
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HRSRC__ *HRSRC;
typedef struct HWND__ *HWND;

#define FALSE 0
#define TRUE 1
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
// Widened to pointer size before the cast, so that all bits are set on a 64-bit host too.
// CreateFileA fails with this value, CreateFileMappingA with NULL, so the two need different
// tests.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// Packs a number into a pointer that must not be dereferenced. The WORD cast keeps the low 16
// bits: 10 becomes address 0x0A, and 0x1000A would become the same.
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
// True when nothing stands above the low 16 bits: 0xFFFF shifts to 0 and is a number, 0x10000
// shifts to 1 and is taken for a string's address.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)

// A fixed block's handle is its address, so it is used without locking. Its bytes start undefined
// unless LMEM_ZEROINIT is added.
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define DELETE 0x00010000u
#define SYNCHRONIZE 0x00100000u
#define FILE_READ_ATTRIBUTES 0x00000080
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
// Fails with ERROR_FILE_EXISTS when the name is taken, where CREATE_ALWAYS would empty the file
// that is there.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
// CreateFileA opens a directory only with this flag.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_LIST_DIRECTORY 0x00000001
// NtCreateFile's disposition and options, and the object attribute for names as Win32 takes them.
#define FILE_CREATE 0x00000002
#define FILE_DIRECTORY_FILE 0x00000001
// NtCreateFile takes this option only together with SYNCHRONIZE in the access mask.
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define OBJ_CASE_INSENSITIVE 0x00000040
#define PAGE_READONLY 0x02
#define FILE_MAP_READ 0x0004
#define TOKEN_QUERY 0x0008
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define NORMAL_PRIORITY_CLASS 0x00000020

#define STARTF_USESHOWWINDOW 0x00000001
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define WM_INITDIALOG 0x0110
#define WM_CLOSE 0x0010
#define WM_COMMAND 0x0111
#define MB_OK 0x00000000
#define MB_ICONERROR 0x00000010

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_FROM_STRING 0x00000400

#define ERROR_WRITE_FAULT 29
#define ERROR_FILE_INVALID 1006
#define ERROR_FILE_EXISTS 80
#define ERROR_CALL_NOT_IMPLEMENTED 120
// What CreateDirectoryA reports for a name in use; CreateFileA with CREATE_NEW reports
// ERROR_FILE_EXISTS instead.
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_INTERNAL_ERROR 1359
#define ERROR_FILE_CORRUPT 1392
#define WAIT_FAILED 0xFFFFFFFFu

#define CP_ACP 0
// Without it a character missing from the code page may turn into a look-alike, and
// lpUsedDefaultChar does not report that.
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

typedef struct _cpinfo {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    // Pairs of first and last lead byte, both inclusive, ended by a pair of zeros: code page 932
    // gives 0x81, 0x9F, 0xE0, 0xFC, 0, 0.
    BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef LPVOID PSECURITY_DESCRIPTOR;

// The native calls' structures (NTDLL): a counted wide name, the object it names, and what a call
// reports of its I/O.
typedef struct _UNICODE_STRING {
    USHORT Length;        // in bytes, without a terminator
    USHORT MaximumLength; // in bytes
    LPWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    // With a directory's handle here, ObjectName is resolved relative to it; with NULL the name
    // must be a full native path.
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    LPVOID SecurityDescriptor;
    LPVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        LPVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// LowPart comes first, so the halves line up with QuadPart on a little-endian host: HighPart 1 and
// LowPart 0 read as 4294967296.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    // Both index halves together with the volume's serial number identify a file, so two handles
    // can be compared without their paths.
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef struct _OVERLAPPED *LPOVERLAPPED;

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    // Ignored unless dwFlags holds STARTF_USESHOWWINDOW.
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    // The caller owns both handles and closes each; closing them does not end the process.
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(WINAPI *FARPROC)(void);

#ifdef __cplusplus
extern "C" {
#endif

LPSTR WINAPI GetCommandLineA(void);
void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
HANDLE WINAPI GetCurrentProcess(void);
// The attribute lets callers leave out a return after the call, so a definition must not come
// back: it has to throw, jump or end the process.
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// Type comes before name here, the reverse of FindResourceA and LoadPayload. Both are LPCSTR, so
// the compiler does not notice a swap.
HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// A request for 0 bytes has to give a non-NULL block: LoadPayloadWithLayout allocates a declared
// size of 0 this way and takes NULL for failure.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
// NULL must be accepted: DecodeStream passes it when its output block could not be allocated.
HLOCAL WINAPI LocalFree(HLOCAL hMem);

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD WINAPI GetTickCount(void);
// With uUnique 0 the file is created as well as named; any other value only builds the name.
UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                             LPSTR lpTempFileName);
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                              LPSTR *lpFilePart);
BOOL WINAPI GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo);
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
int WINAPI lstrlenA(LPCSTR lpString);
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
// Two size halves of 0 mean the file's current size; an empty file then fails with
// ERROR_FILE_INVALID.
HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                 DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                 LPCSTR lpName);
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap);
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
BOOL WINAPI CloseHandle(HANDLE hObject);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
// Read it straight after the failing call, since clean-up calls such as CloseHandle may replace
// the value.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Gives 259 while the process still runs, so wait for its end first.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
// Paints at once, past the message queue, so a window shows its content even before messages are
// pumped.
BOOL WINAPI UpdateWindow(HWND hWnd);
BOOL WINAPI DestroyWindow(HWND hWnd);
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really the address of an LPSTR, cast; the text
// stored there is released with LocalFree.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list *Arguments);

#ifdef __cplusplus
}
#endif

#endif
