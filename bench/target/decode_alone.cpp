// LoadPayload alone under Wine: the stub's own loader, liblzma and runtime, built as the stub is,
// decoding the payload of a setup executable that it loads as a data file. bench/unpack.sh sets it
// beside the stub's whole unpack, to show what the run spends beyond the decode.
//   DECODE_SETUP=SETUP.exe wine decode_alone.exe
// Prints decode_us=N (allocation, decode and release of the payload buffer) for each of five runs,
// and crc32=X of the decoded bytes (outside the timing), so that a benchmark can tell that a build
// decodes the payload byte for byte.
#include <lzma.h>

#include "payload/payload.h"
#include "platform/module.h"
#include "ui/resource_ids.h"

namespace {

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
        LocalFree(buffer);
        QueryPerformanceCounter(&end);
        if (buffer == NULL) {
            Print("decode_alone: the payload was refused\r\n");
            ExitProcess(1);
        }
        CHAR line[64];
        wsprintfA(line, "decode_us=%lu size=%lu\r\n",
                  static_cast<DWORD>((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart),
                  size);
        Print(line);
    }
    DWORD size = 0;
    LPBYTE buffer = LoadPayload(&size, MAKEINTRESOURCE(IDR_PAYLOAD), RT_RCDATA);
    if (buffer != NULL) {
        CHAR line[32];
        wsprintfA(line, "crc32=%08lx\r\n", static_cast<DWORD>(lzma_crc32(buffer, size, 0)));
        Print(line);
        LocalFree(buffer);
    }
    ExitProcess(0);
}
