#include "ui.h"

#include "../platform/module.h"
#include "texts.h"

namespace {

enum {
    kTextBufferSize = STUB_TEXT_BUFFER_SIZE,
    kCaptionBufferSize = STUB_CAPTION_BUFFER_SIZE,
};

CHAR g_textBuffer[kTextBufferSize];

} // namespace

LPCSTR g_errorText;
const CHAR kVersionText[] = STUB_VERSION_TEXT;

LPSTR LoadText(UINT id)
{
    if (LoadStringA(g_hModule, id, g_textBuffer, kTextBufferSize) <= 0)
        g_textBuffer[0] = '\0';
    return g_textBuffer;
}

LPSTR FormatText(LPCSTR pattern, ...)
{
    LPSTR result = NULL;
    va_list inserts;
    va_start(inserts, pattern);
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        pattern, 0, 0, reinterpret_cast<LPSTR>(&result), 0,
                                        &inserts);
    va_end(inserts);
    // On failure the platform allocates nothing and the result is not to be trusted.
    return length != 0 ? result : NULL;
}

void ShowErrorBox(LPCSTR text)
{
    CHAR pattern[kCaptionBufferSize];
    if (LoadStringA(g_hModule, IDS_CAPTION, pattern, kCaptionBufferSize) <= 0)
        pattern[0] = '\0';
    LPSTR caption = FormatText(pattern, kVersionText);
    MessageBoxA(NULL, text, caption, MB_ICONERROR);
    LocalFree(caption);
}

INT_PTR CALLBACK ProgressDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}
