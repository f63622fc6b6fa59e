#include "startup.h"

#include "../launcher/launcher.h"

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
    LPSTR commandLine = GetCommandLineA();
    STARTUPINFOA startupInfo;
    startupInfo.dwFlags = 0;
    GetStartupInfoA(&startupInfo);
    HMODULE module = GetModuleHandleA(NULL);
    ExitProcess(RunSetup(module, NULL, FindArgumentTail(commandLine), ShowStateFrom(startupInfo)));
}
