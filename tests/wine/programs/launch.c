/* Starts a program with a byte-exact command line and a chosen TMP/TEMP, waits for it and passes
   its full 32-bit exit code on (Wine's own exit status keeps only the low 8 bits). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXIT_USAGE 0x7FFFFF01
#define EXIT_FAILED 0x7FFFFF02
#define EXIT_TIMEOUT 0x7FFFFF03

static const char usage[] =
    "usage: launch.exe [--tmp WINDIR] (--cmdline-file FILE | --no-cmdline) [--show N] [--cwd DIR]\n"
    "                  [--env NAME=VALUE]... [--unset NAME]... [--window TITLE] [--timeout MS]\n"
    "                  PROGRAM\n"
    "  FILE's bytes, all of them, are the child's command line (no newline is stripped);\n"
    "  --no-cmdline passes NULL instead. Prints child_pid=N, then elapsed_us=N (from\n"
    "  CreateProcessA to the child's end) and exit_code=N, and exits with the child's exit code.\n";

static char *read_all(const char *path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    DWORD size, got = 0;
    char *buf;
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    size = GetFileSize(h, NULL);
    buf = (char *)malloc(size + 1);
    if (buf && size && (!ReadFile(h, buf, size, &got, NULL) || got != size)) {
        free(buf);
        buf = NULL;
    }
    CloseHandle(h);
    if (buf) {
        buf[size] = 0;
        if (memchr(buf, 0, size)) {
            /* A command line cannot hold a NUL; refuse rather than silently cut it. */
            free(buf);
            return NULL;
        }
    }
    return buf;
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(hwnd, msg, wp, lp);
}

/* A visible top-level window owned by this process while the child runs, so a test can check
   what the child sees of its parent's windows. */
static HWND show_window(const char *title)
{
    WNDCLASSA wc;
    HWND hwnd;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "WineHarnessLaunchWindow";
    RegisterClassA(&wc);
    hwnd = CreateWindowA(wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 40, 40, 320, 120,
                         NULL, NULL, wc.hInstance, NULL);
    if (hwnd) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        UpdateWindow(hwnd);
    }
    return hwnd;
}

/* Waits for the process while keeping any window of ours responsive. */
static DWORD wait_child(HANDLE process, DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD left = INFINITE, r;
        MSG msg;
        if (timeout_ms != INFINITE) {
            DWORD spent = GetTickCount() - start;
            if (spent >= timeout_ms)
                return WAIT_TIMEOUT;
            left = timeout_ms - spent;
        }
        r = MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1)
            return r;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

int main(int argc, char **argv)
{
    const char *tmp = NULL, *cmdline_file = NULL, *cwd = NULL, *program = NULL, *title = NULL;
    int no_cmdline = 0, show = -1, i;
    DWORD timeout_ms = INFINITE, code = 0, r;
    char *cmdline = NULL;
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    HWND window = NULL;
    LARGE_INTEGER frequency, started, ended;

    for (i = 1; i < argc; i++) {
        const char *a = argv[i];
        int has_value = i + 1 < argc;
        if (!strcmp(a, "--tmp") && has_value) tmp = argv[++i];
        else if (!strcmp(a, "--cmdline-file") && has_value) cmdline_file = argv[++i];
        else if (!strcmp(a, "--no-cmdline")) no_cmdline = 1;
        else if (!strcmp(a, "--show") && has_value) show = atoi(argv[++i]);
        else if (!strcmp(a, "--cwd") && has_value) cwd = argv[++i];
        else if (!strcmp(a, "--window") && has_value) title = argv[++i];
        else if (!strcmp(a, "--timeout") && has_value) timeout_ms = (DWORD)strtoul(argv[++i], NULL, 0);
        else if (!strcmp(a, "--env") && has_value) {
            char *pair = argv[++i], *eq = strchr(pair, '=');
            if (!eq || eq == pair) {
                fprintf(stderr, "launch: --env needs NAME=VALUE, got '%s'\n", pair);
                return EXIT_USAGE;
            }
            *eq = 0;
            SetEnvironmentVariableA(pair, eq + 1);
        } else if (!strcmp(a, "--unset") && has_value) SetEnvironmentVariableA(argv[++i], NULL);
        else if (a[0] == '-' && a[1] == '-') {
            fprintf(stderr, "launch: unknown or incomplete option '%s'\n%s", a, usage);
            return EXIT_USAGE;
        } else if (!program && i == argc - 1) program = a;
        else {
            fprintf(stderr, "launch: unexpected argument '%s'\n%s", a, usage);
            return EXIT_USAGE;
        }
    }
    if (!program || (!cmdline_file == !no_cmdline)) {
        fputs(usage, stderr);
        return EXIT_USAGE;
    }
    if (cmdline_file && !(cmdline = read_all(cmdline_file))) {
        fprintf(stderr, "launch: cannot read '%s' (or it holds a NUL byte)\n", cmdline_file);
        return EXIT_FAILED;
    }
    /* Wine builds TMP/TEMP from the registry, not from the Unix environment. */
    if (tmp) {
        SetEnvironmentVariableA("TMP", tmp);
        SetEnvironmentVariableA("TEMP", tmp);
    }

    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (show >= 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = (WORD)show;
    }
    if (title)
        window = show_window(title);

    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    if (!CreateProcessA(program, cmdline, NULL, NULL, FALSE, 0, NULL, cwd, &si, &pi)) {
        fprintf(stderr, "launch: CreateProcessA failed, error %lu\n", (unsigned long)GetLastError());
        return EXIT_FAILED;
    }
    CloseHandle(pi.hThread);
    printf("child_pid=%lu\n", (unsigned long)pi.dwProcessId);
    fflush(stdout);

    r = wait_child(pi.hProcess, timeout_ms);
    QueryPerformanceCounter(&ended);
    if (r == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, EXIT_TIMEOUT);
        WaitForSingleObject(pi.hProcess, 5000);
        printf("timed_out=1\n");
        fflush(stdout);
        return EXIT_TIMEOUT;
    }
    if (r != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code)) {
        fprintf(stderr, "launch: waiting for the child failed, error %lu\n", (unsigned long)GetLastError());
        return EXIT_FAILED;
    }
    CloseHandle(pi.hProcess);
    if (window)
        DestroyWindow(window);
    printf("elapsed_us=%llu\n",
           (unsigned long long)((ended.QuadPart - started.QuadPart) * 1000000 / frequency.QuadPart));
    printf("exit_code=%lu\n", (unsigned long)code);
    fflush(stdout);
    return (int)code;
}
