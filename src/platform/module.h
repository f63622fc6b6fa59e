// The stub's own module handle, stored once by the run before its first platform call; every
// resource lookup takes it from here. And the calls that the stub finds at run time.
//
// FindKernelProc  a KERNEL32 export by name, or NULL where this Windows version lacks it. For the
//                 calls that not every version from Windows 95 on has, so that the import table
//                 names none of them (Windows 95 also exports some wide calls only as stubs that
//                 fail: a caller reads the call's own result too).
// KernelProc      the same, as the call's own function type.
// ProcAs          a found export as the call's own function type.
// NtdllProc       an NTDLL export by name, as the call's own function type, or NULL. For the native
//                 calls of an elevated run (Windows Vista and later, where NTDLL has them all).
//                 NTDLL is mapped into every Windows NT process before any of its code runs, so
//                 GetModuleHandleA finds the system's own and never loads a file of that name.
// InModuleImage   whether `length` bytes at `bytes` lie inside the stored module's image, as the
//                 SizeOfImage of its own headers (mapped by the loader at the module handle) gives
//                 it: a resource's data entry that reaches past the image is damage, and reading
//                 it would fault.
// FindImageResource  the bytes of the resource `type`/`name`/`language` in the stored module's
//                 image, found as the loader would find it, by memory reads alone (no platform
//                 call), every read checked to lie inside the image; false where any is not.
#ifndef STUB_PLATFORM_MODULE_H
#define STUB_PLATFORM_MODULE_H

#include "win32.h"

extern HINSTANCE g_hModule;

FARPROC FindKernelProc(LPCSTR name);
FARPROC FindNtdllProc(LPCSTR name);
bool InModuleImage(const void *bytes, DWORD length);
bool FindImageResource(DWORD type, DWORD name, DWORD language, const BYTE **bytes, DWORD *length);

// A found export as the call's own function type: through void (*)(), the one function type that
// converts to and from any other without a warning.
template <typename Proc>
Proc ProcAs(FARPROC found)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(found));
}

template <typename Proc>
Proc KernelProc(LPCSTR name)
{
    return ProcAs<Proc>(FindKernelProc(name));
}

template <typename Proc>
Proc NtdllProc(LPCSTR name)
{
    return ProcAs<Proc>(FindNtdllProc(name));
}

#endif
