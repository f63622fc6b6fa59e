// LoadPayload alone under Wine: the stub's own loader, liblzma and runtime, built as the stub is,
// decoding the payload of a setup executable that it loads as a data file. bench/unpack.sh sets it
// beside the stub's whole unpack, to show what the run spends beyond the decode.
//   DECODE_SETUP=SETUP.exe wine decode_alone.exe
// Prints decode_us=N (allocation, decode and release of the payload) for each of five runs, then,
// outside the timing, crc32=X of the decoded bytes (so that a benchmark can tell that a build
// decodes the payload byte for byte), in_place=1 where the payload was decoded in liblzma's
// dictionary, and left_blocks=N, the heap blocks that the load and release left behind.
#include "payload/payload.h"
#include "platform/module.h"
#include "ui/resource_ids.h"

namespace {

// CRC-32 (the one of zlib and PNG). Not liblzma's lzma_crc32: that picks its code through a
// pointer which a constructor sets, and without a C runtime no constructor runs.
DWORD Crc32(const BYTE *p, DWORD size)
{
    static DWORD table[256];
    for (DWORD i = 0; i < 256 && table[255] == 0; ++i) {
        DWORD c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    DWORD crc = 0xFFFFFFFFu;
    for (DWORD i = 0; i < size; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The busy blocks of the process heap.
DWORD BusyHeapBlocks()
{
    const HANDLE heap = GetProcessHeap();
    PROCESS_HEAP_ENTRY entry = {};
    DWORD busy = 0;
    HeapLock(heap);
    while (HeapWalk(heap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            ++busy;
    }
    HeapUnlock(heap);
    return busy;
}

void Print(LPCSTR text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written, NULL);
}

} // namespace

extern "C" __attribute__((force_align_arg_pointer)) void DecodeAlone(void)
{
    CHAR path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("DECODE_SETUP", path, MAX_PATH);
    g_hModule = length != 0 && length < MAX_PATH
                    ? LoadLibraryExA(path, NULL, LOAD_LIBRARY_AS_DATAFILE)
                    : NULL;
    if (g_hModule == NULL) {
        Print("decode_alone: set DECODE_SETUP to a setup executable\r\n");
        ExitProcess(2);
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int run = 0; run < 5; ++run) {
        LARGE_INTEGER start, end;
        DWORD size = 0;
        QueryPerformanceCounter(&start);
        LPBYTE buffer = LoadPayload(&size, MAKEINTRESOURCE(IDR_PAYLOAD), RT_RCDATA);
        ReleasePayload(buffer);
        QueryPerformanceCounter(&end);
        if (buffer == NULL) {
            Print("decode_alone: the payload was refused\r\n");
            ExitProcess(1);
        }
        CHAR line[64];
        wsprintfA(
            line, "decode_us=%lu size=%lu\r\n",
            static_cast<DWORD>((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart),
            size);
        Print(line);
    }
    // Once more, outside the timing: the CRC of what it decoded, whether it went in place, and
    // the blocks of the process heap (where LocalAlloc takes them) left once it was released.
    const DWORD blocksBefore = BusyHeapBlocks();
    DWORD size = 0;
    LPBYTE buffer = LoadPayload(&size, MAKEINTRESOURCE(IDR_PAYLOAD), RT_RCDATA);
    if (buffer != NULL) {
        CHAR line[64];
        wsprintfA(line, "crc32=%08lx in_place=%d\r\n", Crc32(buffer, size),
                  PayloadDecodedInPlace(buffer) ? 1 : 0);
        Print(line);
        ReleasePayload(buffer);
    }
    CHAR line[32];
    wsprintfA(line, "left_blocks=%ld\r\n", static_cast<LONG>(BusyHeapBlocks() - blocksBefore));
    Print(line);
    ExitProcess(0);
}
