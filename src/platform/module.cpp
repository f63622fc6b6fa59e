#include "module.h"

HINSTANCE g_hModule;

FARPROC FindKernelProc(LPCSTR name)
{
    const HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    return kernel != NULL ? GetProcAddress(kernel, name) : NULL;
}
