/* Starts a program with a byte-exact command line and a chosen TMP/TEMP, waits for it and passes
   its full 32-bit exit code on (Wine's own exit status keeps only the low 8 bits). With --copies N
   it starts N copies suspended, resumes them back to back so that they run at the same instant,
   answers their message boxes and reports each copy. With --wide it starts them through the wide
   calls, so that paths outside the ANSI code page reach them whole. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pct.h"

/* Results of launch itself, as opposed to the child's code, which main returns unchanged; a caller
   can tell them apart as long as the child does not use these values. EXIT_FAILED and EXIT_TIMEOUT
   are also the codes given to children that launch terminates. */
#define EXIT_USAGE 0x7FFFFF01
#define EXIT_FAILED 0x7FFFFF02
#define EXIT_TIMEOUT 0x7FFFFF03

static const char usage[] =
    "usage: launch.exe [--wide] [--tmp WINDIR] (--cmdline-file FILE | --no-cmdline) [--show N]\n"
    "                  [--cwd DIR] [--env NAME=VALUE]... [--unset NAME]... [--window TITLE]\n"
    "                  [--timeout MS] [--copies N] PROGRAM\n"
    "  FILE's bytes, all of them, are the child's command line (no newline is stripped);\n"
    "  --no-cmdline passes NULL instead. Prints child_pid=N, then elapsed_us=N (from\n"
    "  CreateProcessA to the child's end) and exit_code=N, and exits with the child's exit code.\n"
    "  --copies N: N children started together; prints copies=N, then copy.I.pid,\n"
    "  copy.I.exit_code, copy.I.boxes (message boxes it showed, each answered with OK) and\n"
    "  copy.I.box_text (the first one's text), then boxes=TOTAL; exits 0.\n"
    "  --wide: PROGRAM, WINDIR and DIR are UTF-8, percent-encoded, FILE holds UTF-8; TMP and TEMP\n"
    "  are set with SetEnvironmentVariableW and the child started with CreateProcessW.\n";

/* Wine hands a program its arguments through the ANSI code page, so in wide mode they come
   percent-encoded (pct.h) and are UTF-8 once decoded. */
static int wide_mode;

/* Converts in two passes, the first just for the length. The -1 makes n count the terminating NUL,
   so "ab" gives n = 3. Invalid UTF-8 gives NULL instead of replacement characters, as does a
   failed malloc. The caller frees the result. */
static WCHAR *to_wide(const char *utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
    WCHAR *w = n > 0 ? (WCHAR *)malloc((size_t)n * sizeof(WCHAR)) : NULL;
    if (w && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, w, n) != n) {
        free(w);
        w = NULL;
    }
    return w;
}

/* Changes launch's own environment, which the child inherits because create_child passes no
   environment block. It therefore has to run before the child is created. In wide mode, text that
   to_wide rejects leaves both variables as they were. */
static void set_tmp(const char *tmp)
{
    WCHAR *w;
    if (!wide_mode) {
        SetEnvironmentVariableA("TMP", tmp);
        SetEnvironmentVariableA("TEMP", tmp);
    } else if ((w = to_wide(tmp)) != NULL) {
        SetEnvironmentVariableW(L"TMP", w);
        SetEnvironmentVariableW(L"TEMP", w);
        free(w);
    }
}

/* CreateProcessA, or in wide mode the same through CreateProcessW. */
static BOOL create_child(const char *program, char *cmdline, DWORD flags, const char *cwd,
                         STARTUPINFOA *si, PROCESS_INFORMATION *pi)
{
    /* The two optional strings start as NULL so that the frees at the end hold on each path,
       including one where a conversion was skipped or failed. */
    WCHAR *wprogram, *wcmdline = NULL, *wcwd = NULL;
    STARTUPINFOW siw;
    BOOL ok = FALSE;
    if (!wide_mode)
        return CreateProcessA(program, cmdline, NULL, NULL, FALSE, flags, NULL, cwd, si, pi);
    memset(&siw, 0, sizeof siw);
    siw.cb = sizeof siw;
    /* Just these two settings are carried over from si. Another STARTUPINFOA field that main
       starts to fill must be copied here too, or wide mode will ignore it. */
    siw.dwFlags = si->dwFlags;
    siw.wShowWindow = si->wShowWindow;
    wprogram = to_wide(program);
    /* A NULL cmdline or cwd skips its conversion and is passed on as NULL, while a string that
       fails to convert leads to the else branch. CreateProcessW may write into its command line,
       which is why wcmdline has to be a writable buffer. */
    if (wprogram && (!cmdline || (wcmdline = to_wide(cmdline)) != NULL) &&
        (!cwd || (wcwd = to_wide(cwd)) != NULL))
        ok = CreateProcessW(wprogram, wcmdline, NULL, NULL, FALSE, flags, NULL, wcwd, &siw, pi);
    else
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    free(wprogram);
    free(wcmdline);
    free(wcwd);
    return ok;
}

/* Returns the file's bytes in a malloc'ed buffer with a NUL added, or NULL when the file cannot be
   opened or read in full, or holds a NUL itself. */
static char *read_all(const char *path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    DWORD size, got = 0;
    char *buf;
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    size = GetFileSize(h, NULL);
    buf = (char *)malloc(size + 1);
    /* An empty file skips the read and yields "", an empty command line, which is distinct from
       the NULL that --no-cmdline passes. */
    if (buf && size && (!ReadFile(h, buf, size, &got, NULL) || got != size)) {
        free(buf);
        buf = NULL;
    }
    CloseHandle(h);
    if (buf) {
        buf[size] = 0;
        /* The search covers size bytes, not size + 1, so the terminator added above is not found. */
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
    /* A system colour stands in for a brush here as its index plus one. */
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "WineHarnessLaunchWindow";
    RegisterClassA(&wc);
    hwnd = CreateWindowA(wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 40, 40, 320, 120, NULL, NULL,
                         wc.hInstance, NULL);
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
            /* Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
               it gives 0x20 milliseconds. The remaining time is worked out anew on each pass, so
               incoming messages do not extend the timeout. */
            DWORD spent = GetTickCount() - start;
            if (spent >= timeout_ms)
                return WAIT_TIMEOUT;
            left = timeout_ms - spent;
        }
        /* With one handle, WAIT_OBJECT_0 means the process ended and WAIT_OBJECT_0 + 1 means
           messages are waiting. The end, a timeout and a failure all go back to main, which tells
           them apart. */
        r = MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1)
            return r;
        /* The queue must be emptied before the next wait, since MsgWaitForMultipleObjects does not
           wake for messages that were already there when the queue was last examined. */
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

/* A message box: a dialog with an OK button (the stub's progress window is a dialog without
   one). */
static int is_message_box(HWND hwnd)
{
    /* A longer class name is cut to fit and then simply does not match. */
    char cls[16];
    return GetClassNameA(hwnd, cls, sizeof cls) > 0 && !strcmp(cls, "#32770") &&
           GetDlgItem(hwnd, IDOK) != NULL;
}

/* One child of a --copies run. exit_code holds a result once done is set, and box_text_len stays 0
   when the first box's text could not be fetched. */
struct copy {
    PROCESS_INFORMATION pi;
    DWORD exit_code;
    int done, boxes;
    char box_text[1024];
    int box_text_len;
};

/* State that lasts over all the EnumWindows passes of one run. answered lists the windows already
   dealt with, so a box that is still closing is not counted twice. */
struct box_scan {
    struct copy *copies;
    int n;
    HWND *answered;
    int answered_n, answered_cap;
};

static BOOL CALLBACK answer_box(HWND hwnd, LPARAM lp)
{
    struct box_scan *scan = (struct box_scan *)lp;
    DWORD pid = 0;
    int i;
    GetWindowThreadProcessId(hwnd, &pid);
    /* Looks up the copy that owns the window; i ends as n when the window belongs to no copy.
       Returning TRUE keeps the enumeration going to the next window. */
    for (i = 0; i < scan->n && scan->copies[i].pi.dwProcessId != pid; i++)
        ;
    if (i == scan->n || !IsWindowVisible(hwnd) || !is_message_box(hwnd))
        return TRUE;
    for (int k = 0; k < scan->answered_n; k++)
        if (scan->answered[k] == hwnd)
            return TRUE; /* answered already, not gone yet */
    /* The list grows from 0 to 64 entries, then doubles to 128, 256 and so on. */
    if (scan->answered_n == scan->answered_cap) {
        scan->answered_cap = scan->answered_cap ? 2 * scan->answered_cap : 64;
        scan->answered = (HWND *)realloc(scan->answered, scan->answered_cap * sizeof(HWND));
    }
    scan->answered[scan->answered_n++] = hwnd;
    /* The old count is tested, so the text is read for a copy's first box, and later ones are just
       counted. */
    if (scan->copies[i].boxes++ == 0) {
        HWND text = GetDlgItem(hwnd, 0xFFFF);
        /* Windows carries WM_GETTEXT across processes, so the copy can fill a buffer here. The
           timeout keeps a hung copy from stalling the others, and n receives the length without
           the NUL. */
        DWORD_PTR n = 0;
        if (text &&
            SendMessageTimeoutA(text, WM_GETTEXT, sizeof scan->copies[i].box_text,
                                (LPARAM)scan->copies[i].box_text, SMTO_ABORTIFHUNG, 2000, &n))
            scan->copies[i].box_text_len = (int)n;
    }
    /* Posted after the text is read, because the box may vanish once it is answered. Posting does
       not wait for the box to close, so the next pass may still see it. */
    PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
}

/* All copies exist, suspended, before the first one runs; then they are resumed back to back. */
static int run_copies(const char *program, const char *cmdline, const char *cwd, STARTUPINFOA *si,
                      int n, DWORD timeout_ms)
{
    /* Zeroed memory is what starts each copy with done and boxes at 0. */
    struct copy *copies = (struct copy *)calloc((size_t)n, sizeof *copies);
    struct box_scan scan = {copies, n, NULL, 0, 0};
    DWORD start;
    int i, left = n, total = 0;
    if (!copies)
        return EXIT_FAILED;
    for (i = 0; i < n; i++) {
        /* CreateProcessA may write into the command line, so each copy gets its own. */
        char *line = cmdline ? _strdup(cmdline) : NULL;
        if (!create_child(program, line, CREATE_SUSPENDED, cwd, si, &copies[i].pi)) {
            fprintf(stderr, "launch: CreateProcess failed for copy %d, error %lu\n", i,
                    (unsigned long)GetLastError());
            /* Copy i was not created, so the loop starts below it: a failure at copy 2 ends copies
               1 and 0. They are still suspended and would otherwise stay behind. */
            while (i-- > 0)
                TerminateProcess(copies[i].pi.hProcess, EXIT_FAILED);
            return EXIT_FAILED;
        }
        free(line);
    }
    for (i = 0; i < n; i++)
        ResumeThread(copies[i].pi.hThread);
    printf("copies=%d\n", n);
    fflush(stdout);

    start = GetTickCount();
    while (left > 0) {
        if (timeout_ms != INFINITE && GetTickCount() - start >= timeout_ms)
            break;
        /* A wait of zero merely polls, so a copy held up by its message box does not block the
           loop before answer_box can reach that box. */
        for (i = 0; i < n; i++) {
            if (!copies[i].done && WaitForSingleObject(copies[i].pi.hProcess, 0) == WAIT_OBJECT_0) {
                GetExitCodeProcess(copies[i].pi.hProcess, &copies[i].exit_code);
                copies[i].done = 1;
                left--;
            }
        }
        EnumWindows(answer_box, (LPARAM)&scan);
        if (left > 0)
            Sleep(20);
    }
    /* A copy that is still running after a timeout gets no exit_code line and is terminated, but
       its boxes are reported like the others'. */
    for (i = 0; i < n; i++) {
        printf("copy.%d.pid=%lu\n", i, (unsigned long)copies[i].pi.dwProcessId);
        if (copies[i].done)
            printf("copy.%d.exit_code=%lu\n", i, (unsigned long)copies[i].exit_code);
        else
            TerminateProcess(copies[i].pi.hProcess, EXIT_TIMEOUT);
        printf("copy.%d.boxes=%d\n", i, copies[i].boxes);
        if (copies[i].boxes) {
            printf("copy.%d.box_text=", i);
            pct_write(stdout, copies[i].box_text, (size_t)copies[i].box_text_len);
            fputc('\n', stdout);
        }
        total += copies[i].boxes;
    }
    printf("boxes=%d\n", total);
    if (left > 0)
        printf("timed_out=%d\n", left);
    fflush(stdout);
    return left > 0 ? EXIT_TIMEOUT : 0;
}

int main(int argc, char **argv)
{
    const char *tmp = NULL, *cmdline_file = NULL, *cwd = NULL, *program = NULL, *title = NULL;
    /* show starts at -1 for "not given", because 0 is a valid value (SW_HIDE). */
    int no_cmdline = 0, show = -1, copies = 0, i;
    DWORD timeout_ms = INFINITE, code = 0, r;
    char *cmdline = NULL;
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    HWND window = NULL;
    LARGE_INTEGER frequency, started, ended;

    for (i = 1; i < argc; i++) {
        const char *a = argv[i];
        /* An option that needs a value but comes last matches none of the value branches and ends
           up in the "unknown or incomplete" error. */
        int has_value = i + 1 < argc;
        if (!strcmp(a, "--wide"))
            wide_mode = 1;
        else if (!strcmp(a, "--tmp") && has_value)
            tmp = argv[++i];
        else if (!strcmp(a, "--cmdline-file") && has_value)
            cmdline_file = argv[++i];
        else if (!strcmp(a, "--no-cmdline"))
            no_cmdline = 1;
        else if (!strcmp(a, "--show") && has_value)
            show = atoi(argv[++i]);
        else if (!strcmp(a, "--cwd") && has_value)
            cwd = argv[++i];
        else if (!strcmp(a, "--window") && has_value)
            title = argv[++i];
        else if (!strcmp(a, "--timeout") && has_value)
            timeout_ms = (DWORD)strtoul(argv[++i], NULL, 0);
        else if (!strcmp(a, "--copies") && has_value)
            copies = atoi(argv[++i]);
        else if (!strcmp(a, "--env") && has_value) {
            /* The pair is split in place at its first '=', so A=b=c sets A to "b=c"; an empty name
               is refused. --env and --unset take effect in the order given, and --tmp is applied
               after both. */
            char *pair = argv[++i], *eq = strchr(pair, '=');
            if (!eq || eq == pair) {
                fprintf(stderr, "launch: --env needs NAME=VALUE, got '%s'\n", pair);
                return EXIT_USAGE;
            }
            *eq = 0;
            SetEnvironmentVariableA(pair, eq + 1);
        } else if (!strcmp(a, "--unset") && has_value)
            SetEnvironmentVariableA(argv[++i], NULL);
        else if (a[0] == '-' && a[1] == '-') {
            fprintf(stderr, "launch: unknown or incomplete option '%s'\n%s", a, usage);
            return EXIT_USAGE;
        } else if (!program && i == argc - 1)
            program = a;
        else {
            fprintf(stderr, "launch: unexpected argument '%s'\n%s", a, usage);
            return EXIT_USAGE;
        }
    }
    /* The two negations are equal when both or neither of --cmdline-file and --no-cmdline are
       given, so exactly one is required. */
    if (!program || (!cmdline_file == !no_cmdline) || copies < 0) {
        fputs(usage, stderr);
        return EXIT_USAGE;
    }
    if (cmdline_file && !(cmdline = read_all(cmdline_file))) {
        fprintf(stderr, "launch: cannot read '%s' (or it holds a NUL byte)\n", cmdline_file);
        return EXIT_FAILED;
    }
    if (wide_mode) {
        /* Decoded in place in argv, before set_tmp and create_child, which expect plain UTF-8 in
           wide mode. The command line is left alone because its file is not percent-encoded. */
        pct_decode((char *)program);
        if (tmp)
            pct_decode((char *)tmp);
        if (cwd)
            pct_decode((char *)cwd);
    }
    /* Wine builds TMP/TEMP from the registry, not from the Unix environment. */
    if (tmp)
        set_tmp(tmp);

    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (show >= 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = (WORD)show;
    }
    /* Made before the child starts, so the child can find the window from its first moment. */
    if (title)
        window = show_window(title);
    if (copies > 0)
        return run_copies(program, cmdline, cwd, &si, copies, timeout_ms);

    QueryPerformanceFrequency(&frequency);
    /* The clock starts before the creation call, so elapsed_us includes the cost of starting the
       process. */
    QueryPerformanceCounter(&started);
    if (!create_child(program, cmdline, 0, cwd, &si, &pi)) {
        fprintf(stderr, "launch: CreateProcess failed, error %lu\n", (unsigned long)GetLastError());
        return EXIT_FAILED;
    }
    /* The process handle stays open, as the wait and the exit code need it. */
    CloseHandle(pi.hThread);
    printf("child_pid=%lu\n", (unsigned long)pi.dwProcessId);
    /* Flushed now so that a reader of a pipe gets the pid while the child is still running. */
    fflush(stdout);

    r = wait_child(pi.hProcess, timeout_ms);
    QueryPerformanceCounter(&ended);
    if (r == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, EXIT_TIMEOUT);
        /* TerminateProcess returns before the process is gone, so this gives it up to five seconds
           to end. */
        WaitForSingleObject(pi.hProcess, 5000);
        printf("timed_out=1\n");
        fflush(stdout);
        return EXIT_TIMEOUT;
    }
    if (r != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code)) {
        fprintf(stderr, "launch: waiting for the child failed, error %lu\n",
                (unsigned long)GetLastError());
        return EXIT_FAILED;
    }
    CloseHandle(pi.hProcess);
    if (window)
        DestroyWindow(window);
    /* Multiplying before dividing keeps the fraction: 5,000 ticks at 10,000,000 per second give
       500 microseconds, where dividing first would give 0. */
    printf("elapsed_us=%llu\n", (unsigned long long)((ended.QuadPart - started.QuadPart) * 1000000 /
                                                     frequency.QuadPart));
    /* Printed unsigned, so 0xC0000005 shows as 3221225477; the int returned below carries the same
       32 bits. */
    printf("exit_code=%lu\n", (unsigned long)code);
    fflush(stdout);
    return (int)code;
}
