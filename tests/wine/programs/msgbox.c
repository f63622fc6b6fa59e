/* Shows one MessageBoxA and exits with its result (IDOK, IDCANCEL, ...; 0 if it failed), so the
   observer's message-box handling can be tested without the stub. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "pct.h"

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(hwnd, msg, wp, lp);
}

/* msgbox.exe [--window TITLE [--owned]] FLAGS CAPTION TEXT
   CAPTION and TEXT are percent-decoded. --window first shows a plain top-level window, as a
   program with a progress window would; --owned makes it the message box's owner. */
int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmd, int show)
{
    int argc = __argc, i = 1, owned = 0;
    char **argv = __argv;
    const char *title = NULL;
    HWND window = NULL;
    UINT flags;
    (void)prev;
    (void)cmd;

    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (!strcmp(argv[i], "--window") && i + 1 < argc)
            title = argv[++i];
        else if (!strcmp(argv[i], "--owned"))
            owned = 1;
        else
            return 0;
    }
    if (argc - i != 3)
        return 0;
    flags = (UINT)strtoul(argv[i], NULL, 0);
    pct_decode(argv[i + 1]);
    pct_decode(argv[i + 2]);

    if (title) {
        WNDCLASSA wc;
        memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = window_proc;
        wc.hInstance = inst;
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = "WineHarnessMsgboxWindow";
        RegisterClassA(&wc);
        window = CreateWindowA(wc.lpszClassName, title, WS_OVERLAPPED | WS_CAPTION, 60, 60, 360,
                               140, NULL, NULL, inst, NULL);
        ShowWindow(window, show);
        UpdateWindow(window);
    }
    return MessageBoxA(owned ? window : NULL, argv[i + 2], argv[i + 1], flags);
}
