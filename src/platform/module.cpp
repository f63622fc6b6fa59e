#include "module.h"

HINSTANCE g_hModule;

namespace {

// An export of a module that every process has loaded from its start.
FARPROC FindLoadedProc(LPCSTR module, LPCSTR name)
{
    const HMODULE loaded = GetModuleHandleA(module);
    return loaded != NULL ? GetProcAddress(loaded, name) : NULL;
}

// Where the headers keep what is read here: e_lfanew in the DOS header, and SizeOfImage in the
// optional header, after the PE signature (4 bytes) and the file header (20).
enum {
    kNewHeaderAt = 0x3C,
    kSizeOfImageAt = 4 + 20 + 56,
};

DWORD ReadLe32(const BYTE *p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

} // namespace

FARPROC FindKernelProc(LPCSTR name)
{
    return FindLoadedProc("KERNEL32.DLL", name);
}

FARPROC FindNtdllProc(LPCSTR name)
{
    return FindLoadedProc("NTDLL.DLL", name);
}

bool InModuleImage(const void *bytes, DWORD length)
{
    // A module loaded as a data file (the benchmarks load setups so) carries flags in the low bits
    // of its handle; the mapping begins at the page.
    const BYTE *base = reinterpret_cast<const BYTE *>(reinterpret_cast<UINT_PTR>(g_hModule) &
                                                      ~static_cast<UINT_PTR>(3));
    const DWORD imageSize = ReadLe32(base + ReadLe32(base + kNewHeaderAt) + kSizeOfImageAt);
    const UINT_PTR start = reinterpret_cast<UINT_PTR>(base);
    const UINT_PTR at = reinterpret_cast<UINT_PTR>(bytes);
    if (at < start || at - start > imageSize)
        return false;
    // What is left of the image after the offset, so that no sum can wrap around.
    return length <= imageSize - static_cast<DWORD>(at - start);
}
