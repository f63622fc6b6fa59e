// What the check of the held wizard's file costs (src/launcher/held_file.h), under Wine: a setup's
// payload written as the stub writes it, then held and compared with what was written, round
// after round in one process, so that the two can be set side by side.
//   wine held_check.exe PAYLOAD-FILE      (with TMP pointing at a scratch folder)
// Prints write_us=N check_us=N for each of nine rounds; exits 1 if a check fails.
#include "launcher/held_file.h"
#include "platform/module.h"

namespace {

void Print(LPCSTR text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written, NULL);
}

DWORD Us(const LARGE_INTEGER &from, const LARGE_INTEGER &to, const LARGE_INTEGER &frequency)
{
    return static_cast<DWORD>((to.QuadPart - from.QuadPart) * 1000000 / frequency.QuadPart);
}

} // namespace

extern "C" __attribute__((force_align_arg_pointer)) void HeldCheck(void)
{
    // The program name, then the payload file's path.
    LPSTR line = GetCommandLineA();
    LPSTR path = line;
    while (*path != '\0' && *path != ' ')
        ++path;
    while (*path == ' ')
        ++path;
    const HANDLE in =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    const DWORD size = in != INVALID_HANDLE_VALUE ? GetFileSize(in, NULL) : 0;
    const LPBYTE payload = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, size));
    DWORD got = 0;
    if (size == 0 || payload == NULL || !ReadFile(in, payload, size, &got, NULL) || got != size) {
        Print("held_check: give a payload file\r\n");
        ExitProcess(2);
    }
    CloseHandle(in);
    CHAR file[MAX_PATH];
    GetTempPathA(MAX_PATH, file);
    lstrcatA(file, "held_check.bin");
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int round = 0; round < 9; ++round) {
        DeleteFileA(file);
        LARGE_INTEGER start, written, checked;
        QueryPerformanceCounter(&start);
        const HANDLE write = CreateNewFile(file);
        FileIdentity identity;
        DWORD done = 0;
        if (write == INVALID_HANDLE_VALUE || !Identify(write, &identity) ||
            !WriteFile(write, payload, size, &done, NULL) || done != size) {
            Print("held_check: cannot write the file\r\n");
            ExitProcess(2);
        }
        CloseHandle(write);
        QueryPerformanceCounter(&written);
        const HANDLE held = OpenHeldFile(file);
        const bool same = IsWrittenFile(held, identity, payload, size);
        QueryPerformanceCounter(&checked);
        CloseHandle(held);
        if (!same) {
            Print("held_check: the file written is not the one held\r\n");
            ExitProcess(1);
        }
        CHAR text[64];
        wsprintfA(text, "write_us=%lu check_us=%lu\r\n", Us(start, written, frequency),
                  Us(written, checked, frequency));
        Print(text);
    }
    DeleteFileA(file);
    ExitProcess(0);
}
