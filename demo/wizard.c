/* The demo "setup wizard" that the main job packs into a setup executable. It is plainly a demo:
   it shows the command line it was given and the path it runs from (the stub's workspace folder),
   and closes on its button. DEMO_CLOSE_AFTER_MS, when set, closes it by itself for unattended
   runs. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#define ID_CLOSE 100

static HFONT g_font;

static HWND AddChild(HWND parent, const char *cls, const char *text, DWORD style, int x, int y,
                     int w, int h, int id)
{
    HWND child = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                 (HMENU)(INT_PTR)id, GetModuleHandleA(NULL), NULL);
    SendMessageA(child, WM_SETFONT, (WPARAM)g_font, TRUE);
    return child;
}

static LRESULT CALLBACK WizardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        char module[MAX_PATH + 1] = "";
        char line[4096];
        const char *commandLine = GetCommandLineA();
        GetModuleFileNameA(NULL, module, MAX_PATH);
        AddChild(window, "STATIC", "Quorvane Demo Setup Wizard", SS_LEFT, 16, 14, 440, 20, -1);
        AddChild(window, "STATIC",
                 "This is a demonstration wizard. A real product ships its own setup wizard here.",
                 SS_LEFT, 16, 38, 440, 34, -1);
        snprintf(line, sizeof line, "Command line: [%s]", commandLine);
        AddChild(window, "STATIC", line, SS_LEFT | SS_NOPREFIX, 16, 80, 440, 34, -1);
        snprintf(line, sizeof line, "Running from: %s", module);
        AddChild(window, "STATIC", line, SS_LEFT | SS_NOPREFIX, 16, 118, 440, 50, -1);
        AddChild(window, "BUTTON", "Close", BS_DEFPUSHBUTTON | WS_TABSTOP, 366, 176, 90, 26,
                 ID_CLOSE);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == ID_CLOSE)
            DestroyWindow(window);
        return 0;
    case WM_TIMER: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    WNDCLASSA wc = {0};
    RECT area;
    HWND window;
    MSG msg;
    const char *closeAfter = getenv("DEMO_CLOSE_AFTER_MS");
    (void)previous;
    (void)commandLine;
    (void)show;

    g_font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    wc.lpfnWndProc = WizardProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "QuorvaneDemoWizard";
    RegisterClassA(&wc);

    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    window = CreateWindowExA(0, wc.lpszClassName, "Quorvane 1.1.2 Setup Wizard (demo)",
                             WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                             area.left + (area.right - area.left - 480) / 2,
                             area.top + (area.bottom - area.top - 250) / 2, 480, 250, NULL, NULL,
                             instance, NULL);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    if (closeAfter != NULL && atoi(closeAfter) > 0)
        SetTimer(window, 1, (UINT)atoi(closeAfter), NULL);

    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        if (!IsDialogMessageA(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}
