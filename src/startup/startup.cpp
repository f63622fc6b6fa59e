#include "startup.h"

#include "../launcher/launcher.h"
#include "../platform/module.h"

#if defined(_WIN32)
// The loader enters with a 4-byte aligned stack; realign rather than trust it.
#define STUB_ENTRY __attribute__((force_align_arg_pointer))
#else
#define STUB_ENTRY
#endif

namespace {

bool IsBlank(BYTE c)
{
    return c != 0 && c <= 0x20;
}

typedef BOOL(WINAPI *SetDefaultDllDirectoriesProc)(DWORD);
typedef BOOL(WINAPI *SetDllDirectoryAProc)(LPCSTR);

// The setup's folder is typically Downloads, where a web page can drop files: any DLL the system
// loads for the stub by name later on (a text service, a theme, a library of the box) must come
// from the system directory, never from there or the current directory. Windows 8, and 7 and
// Vista with their update, take the whole search down to the system directory; without it, XP
// SP1 and later at least take the current directory out of it; Windows 95 to XP as first shipped
// have neither, and the search stays as it was.
void RestrictDllSearch()
{
    const SetDefaultDllDirectoriesProc setDefaultDllDirectories =
        KernelProc<SetDefaultDllDirectoriesProc>("SetDefaultDllDirectories");
    if (setDefaultDllDirectories != NULL && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    const SetDllDirectoryAProc setDllDirectory =
        KernelProc<SetDllDirectoryAProc>("SetDllDirectoryA");
    if (setDllDirectory != NULL)
        setDllDirectory("");
}

} // namespace

LPSTR FindArgumentTail(LPSTR commandLine)
{
    BYTE *p = reinterpret_cast<BYTE *>(commandLine);
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p != '\0' && !IsBlank(*p))
            ++p;
    }
    while (IsBlank(*p))
        ++p;
    return reinterpret_cast<LPSTR>(p);
}

int ShowStateFrom(const STARTUPINFOA &startupInfo)
{
    return (startupInfo.dwFlags & STARTF_USESHOWWINDOW) ? startupInfo.wShowWindow : SW_SHOWDEFAULT;
}

extern "C" STUB_ENTRY void StartUp(void)
{
    RestrictDllSearch();
    LPSTR commandLine = GetCommandLineA();
    STARTUPINFOA startupInfo;
    startupInfo.dwFlags = 0;
    GetStartupInfoA(&startupInfo);
    HMODULE module = GetModuleHandleA(NULL);
    ExitProcess(RunSetup(module, NULL, FindArgumentTail(commandLine), ShowStateFrom(startupInfo)));
}
