// The stub's own module handle, stored once by the run before its first platform call; every
// resource lookup takes it from here. And the calls that the stub finds at run time.
//
// FindKernelProc  a KERNEL32 export by name, or NULL where this Windows version lacks it. For the
//                 calls that not every version from Windows 95 on has, so that the import table
//                 names none of them (Windows 95 also exports some wide calls only as stubs that
//                 fail: a caller reads the call's own result too).
// KernelProc      the same, as the call's own function type.
// InModuleImage   whether `length` bytes at `bytes` lie inside the stored module's image, as the
//                 SizeOfImage of its own headers (mapped by the loader at the module handle) gives
//                 it: a resource's data entry that reaches past the image is damage, and reading
//                 it would fault.
#ifndef STUB_PLATFORM_MODULE_H
#define STUB_PLATFORM_MODULE_H

#include "win32.h"

extern HINSTANCE g_hModule;

FARPROC FindKernelProc(LPCSTR name);
bool InModuleImage(const void *bytes, DWORD length);

// Through void (*)(), the one function type that converts to and from any other without a
// warning.
template <typename Proc>
Proc KernelProc(LPCSTR name)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(FindKernelProc(name)));
}

#endif
