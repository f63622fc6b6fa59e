#include "module.h"

HINSTANCE g_hModule;

namespace {

// An export of a module that every process has loaded from its start.
FARPROC FindLoadedProc(LPCSTR module, LPCSTR name)
{
    const HMODULE loaded = GetModuleHandleA(module);
    return loaded != NULL ? GetProcAddress(loaded, name) : NULL;
}

// Where the headers keep what is read here: e_lfanew in the DOS header; in the PE32 optional
// header (after the PE signature, 4 bytes, and the file header, 20), SizeOfImage, the count of
// data directories and the third of them, the resources'.
enum {
    kNewHeaderAt = 0x3C,
    kOptionalHeaderAt = 4 + 20,
    kSizeOfImageAt = kOptionalHeaderAt + 56,
    kDirectoryCountAt = 92,
    kResourceDirectoryAt = 96 + 2 * 8,
    kEntrySize = 8,
    kDirectoryHeaderSize = 16,
    kDataEntrySize = 16,
    kSubdirectoryBit = 0x80000000u,
};

DWORD ReadLe32(const BYTE *p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

WORD ReadLe16(const BYTE *p)
{
    return static_cast<WORD>(p[0] | p[1] << 8);
}

// The stored module's mapping. A module loaded as a data file (the benchmarks load setups so)
// carries flags in the low bits of its handle; the mapping begins at the page.
const BYTE *ImageBase()
{
    return reinterpret_cast<const BYTE *>(reinterpret_cast<UINT_PTR>(g_hModule) &
                                          ~static_cast<UINT_PTR>(3));
}

// The entry of `id` in the directory at `offset` of the resource section (`size` bytes at
// `root`): its offset, with the bit that says whether it is a subdirectory, or false.
bool FindEntry(const BYTE *root, DWORD size, DWORD offset, DWORD id, DWORD *entry)
{
    if (offset > size || size - offset < kDirectoryHeaderSize)
        return false;
    const BYTE *directory = root + offset;
    const DWORD named = ReadLe16(directory + 12);
    const DWORD count = named + ReadLe16(directory + 14);
    if ((size - offset - kDirectoryHeaderSize) / kEntrySize < count)
        return false;
    for (DWORD i = named; i < count; ++i) { // names first, then ids
        const BYTE *at = directory + kDirectoryHeaderSize + i * kEntrySize;
        if (ReadLe32(at) == id) {
            *entry = ReadLe32(at + 4);
            return true;
        }
    }
    return false;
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
    const BYTE *base = ImageBase();
    const DWORD imageSize = ReadLe32(base + ReadLe32(base + kNewHeaderAt) + kSizeOfImageAt);
    const UINT_PTR start = reinterpret_cast<UINT_PTR>(base);
    const UINT_PTR at = reinterpret_cast<UINT_PTR>(bytes);
    if (at < start || at - start > imageSize)
        return false;
    // What is left of the image after the offset, so that no sum can wrap around.
    return length <= imageSize - static_cast<DWORD>(at - start);
}

bool FindImageResource(DWORD type, DWORD name, DWORD language, const BYTE **bytes, DWORD *length)
{
    const BYTE *base = ImageBase();
    const BYTE *optional = base + ReadLe32(base + kNewHeaderAt) + kOptionalHeaderAt;
    if (!InModuleImage(optional, kResourceDirectoryAt + 8) ||
        ReadLe32(optional + kDirectoryCountAt) < 3)
        return false;
    const BYTE *root = base + ReadLe32(optional + kResourceDirectoryAt);
    const DWORD size = ReadLe32(optional + kResourceDirectoryAt + 4);
    if (size == 0 || !InModuleImage(root, size))
        return false;
    const DWORD ids[3] = {type, name, language};
    DWORD offset = 0;
    for (int level = 0; level < 3; ++level) {
        DWORD entry;
        if (!FindEntry(root, size, offset, ids[level], &entry) ||
            ((entry & kSubdirectoryBit) != 0) != (level < 2))
            return false;
        offset = entry & ~kSubdirectoryBit;
    }
    if (offset > size || size - offset < kDataEntrySize)
        return false;
    const BYTE *data = base + ReadLe32(root + offset);
    const DWORD dataLength = ReadLe32(root + offset + 4);
    if (!InModuleImage(data, dataLength))
        return false;
    *bytes = data;
    *length = dataLength;
    return true;
}
