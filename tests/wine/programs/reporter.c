/* A payload for the end-to-end tests: writes what it was started with to %REPORT_FILE% (or to
   %REPORT_DIR%\report-PID.txt) and exits with %REPORT_EXIT_CODE%. It reads nothing from argv,
   so any command line, even an empty one, is acceptable. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pct.h"

/* Exit code when REPORT_FILE is set but the report could not be written. */
#define REPORT_WRITE_FAILED 0x0BADF11E

static void put_str(FILE *f, const char *key, const char *value, size_t len)
{
    fputs(key, f);
    fputc('=', f);
    pct_write(f, value, len);
    fputc('\n', f);
}

static unsigned long crc32_update(unsigned long crc, const unsigned char *p, size_t n)
{
    static unsigned long table[256];
    static int ready;
    size_t i;
    if (!ready) {
        unsigned long c;
        int k;
        for (i = 0; i < 256; i++) {
            c = (unsigned long)i;
            for (k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = 1;
    }
    for (i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

static int self_crc(const char *path, unsigned long *crc, unsigned long long *size)
{
    unsigned char buf[65536];
    DWORD got;
    unsigned long c = 0xFFFFFFFFUL;
    unsigned long long total = 0;
    HANDLE h = CreateFileA(path, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    while (ReadFile(h, buf, sizeof buf, &got, NULL) && got) {
        c = crc32_update(c, buf, got);
        total += got;
    }
    CloseHandle(h);
    *crc = c ^ 0xFFFFFFFFUL;
    *size = total;
    return 1;
}

static DWORD find_parent_pid(void)
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    PROCESSENTRY32 pe;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    pe.dwSize = sizeof pe;
    if (Process32First(snap, &pe)) {
        do {
            if (pe.th32ProcessID == self) {
                parent = pe.th32ParentProcessID;
                break;
            }
        } while (Process32Next(snap, &pe));
    }
    CloseHandle(snap);
    return parent;
}

struct parent_windows {
    DWORD pid;
    FILE *out;
    int count;
};

static BOOL CALLBACK each_window(HWND hwnd, LPARAM lp)
{
    struct parent_windows *pw = (struct parent_windows *)lp;
    DWORD pid = 0;
    char key[64], text[1024], cls[256];
    int n;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != pw->pid || !IsWindowVisible(hwnd))
        return TRUE;
    n = GetWindowTextA(hwnd, text, sizeof text);
    snprintf(key, sizeof key, "parent_window.%d.title", pw->count);
    put_str(pw->out, key, text, n > 0 ? (size_t)n : 0);
    n = GetClassNameA(hwnd, cls, sizeof cls);
    snprintf(key, sizeof key, "parent_window.%d.class", pw->count);
    put_str(pw->out, key, cls, n > 0 ? (size_t)n : 0);
    fprintf(pw->out, "parent_window.%d.hwnd=0x%08lx\n", pw->count, (unsigned long)(ULONG_PTR)hwnd);
    pw->count++;
    return TRUE;
}

static DWORD env_number(const char *name, DWORD fallback)
{
    char buf[64];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf)
        return fallback;
    /* Accept decimal, 0x-hex and negative numbers (as their two's complement). */
    return buf[0] == '-' ? (DWORD)strtol(buf, NULL, 0) : (DWORD)strtoul(buf, NULL, 0);
}

/* The version the platform says it is, from RtlGetVersion: GetVersionExA reports 6.2 at most to a
   program without a manifest, and the test wants to see which mode it runs under. */
static void put_os_version(FILE *f)
{
    typedef LONG(WINAPI * rtl_get_version)(OSVERSIONINFOW *);
    OSVERSIONINFOW v;
    rtl_get_version get = (rtl_get_version)(void (*)(void))GetProcAddress(
        GetModuleHandleA("ntdll.dll"), "RtlGetVersion");
    memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    if (!get || get(&v) != 0)
        return;
    fprintf(f, "os_version=%lu.%lu.%lu\n", (unsigned long)v.dwMajorVersion,
            (unsigned long)v.dwMinorVersion, (unsigned long)(v.dwBuildNumber & 0xFFFF));
    fprintf(f, "os_platform=%lu\n", (unsigned long)v.dwPlatformId);
}

static int write_report(const char *path, DWORD exit_code)
{
    char part[MAX_PATH + 16], buf[32768];
    const char *cmdline = GetCommandLineA();
    DWORD n, parent;
    STARTUPINFOA si;
    unsigned long crc = 0;
    unsigned long long size = 0;
    struct parent_windows pw;
    FILE *f;

    if (strlen(path) > MAX_PATH)
        return 0;
    snprintf(part, sizeof part, "%s.part", path);
    f = fopen(part, "wb");
    if (!f)
        return 0;

    put_str(f, "cmdline", cmdline, strlen(cmdline));
    n = GetModuleFileNameA(NULL, buf, sizeof buf);
    put_str(f, "module", buf, n < sizeof buf ? n : 0);
    {
        /* The same in full, whatever the code page lacks. */
        WCHAR wide[MAX_PATH];
        DWORD w = GetModuleFileNameW(NULL, wide, MAX_PATH);
        int u = w && w < MAX_PATH
                    ? WideCharToMultiByte(CP_UTF8, 0, wide, (int)w, buf, sizeof buf, NULL, NULL)
                    : 0;
        put_str(f, "module_utf8", buf, u > 0 ? (size_t)u : 0);
    }
    n = GetCurrentDirectoryA(sizeof buf, buf);
    put_str(f, "cwd", buf, n < sizeof buf ? n : 0);
    n = GetEnvironmentVariableA("TMP", buf, sizeof buf);
    put_str(f, "env_tmp", buf, n < sizeof buf ? n : 0);
    n = GetTempPathA(sizeof buf, buf);
    put_str(f, "temp_path", buf, n < sizeof buf ? n : 0);
    fprintf(f, "acp=%u\n", GetACP());
    put_os_version(f);

    GetStartupInfoA(&si);
    fprintf(f, "startup_flags=0x%08lx\n", (unsigned long)si.dwFlags);
    fprintf(f, "startup_show=%u\n", (unsigned)si.wShowWindow);

    fprintf(f, "pid=%lu\n", (unsigned long)GetCurrentProcessId());
    parent = find_parent_pid();
    fprintf(f, "parent_pid=%lu\n", (unsigned long)parent);
    pw.pid = parent;
    pw.out = f;
    pw.count = 0;
    if (parent)
        EnumWindows(each_window, (LPARAM)&pw);
    fprintf(f, "parent_windows=%d\n", pw.count);

    n = GetEnvironmentVariableA("REPORT_LOAD_DLL", buf, sizeof buf);
    if (n && n < sizeof buf) {
        /* A DLL by bare name, as wizards load their helpers and the system's: the search order
           decides which file that is. */
        HMODULE dll = LoadLibraryA(buf);
        n = dll ? GetModuleFileNameA(dll, buf, sizeof buf) : 0;
        put_str(f, "loaded_dll", buf, n < sizeof buf ? n : 0);
    }
    n = GetModuleFileNameA(NULL, buf, sizeof buf);
    if (n && n < sizeof buf && self_crc(buf, &crc, &size)) {
        fprintf(f, "self_size=%llu\n", size);
        fprintf(f, "self_crc32=%08lx\n", crc);
    }
    fprintf(f, "exit_code=%lu\n", (unsigned long)exit_code);
    if (fclose(f) != 0)
        return 0;
    /* Renamed into place so a reader never sees half a report. */
    return MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING) != 0;
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmd, int show)
{
    char path[MAX_PATH * 2];
    DWORD exit_code = env_number("REPORT_EXIT_CODE", 0);
    DWORD hold = env_number("REPORT_HOLD_MS", 0);
    DWORD n = GetEnvironmentVariableA("REPORT_FILE", path, sizeof path);
    char dir[MAX_PATH];
    DWORD d = GetEnvironmentVariableA("REPORT_DIR", dir, sizeof dir);
    (void)inst;
    (void)prev;
    (void)cmd;
    (void)show;

    /* Copies started together share one environment, so each names its report by its pid. */
    if (d && d < sizeof dir)
        n = (DWORD)snprintf(path, sizeof path, "%s\\report-%lu.txt", dir,
                            (unsigned long)GetCurrentProcessId());

    if (n && n < sizeof path && !write_report(path, exit_code))
        exit_code = REPORT_WRITE_FAILED;
    if (hold)
        Sleep(hold);
    ExitProcess(exit_code);
}
