/* Reads a setup's face back through Windows' own calls, as Explorer and the loader read it, and
   prints key=value lines (values percent-encoded, texts as UTF-8):

     faceread version FILE    GetFileVersionInfoW and VerQueryValueW: the fixed part, the
                              translation, and each standard string of table 040904B0
     faceread manifest FILE   CreateActCtxW on the file's manifest resource 1, then QueryActCtxW
                              (the run level) and QueryActCtxSettingsW (dpiAware)
     faceread icons FILE      the icon group 1's entries, the image LookupIconIdFromDirectoryEx
                              picks for 16, 32, 48 and 256 pixels, and ExtractIconExW's icons
     faceread dialog FILE LANG  the progress window (dialog 1 in language LANG) created from the
                              file: the static text's size and font, and what DrawTextW needs to
                              show its text broken at words: fits=1 when nothing is cut off
     faceread widths FILE [LANG]  the dialog font's width of each character U+0020..U+00FF and of
                              a few East Asian wide ones, in pixels, and its base units (the
                              table the packer's estimate is made from), in the dialog of
                              language LANG (default 1033); then the same in the caption font
     faceread show FILE MS    the progress window as the stub makes it (CreateDialogParamA of dialog
                              1 from FILE, the language Windows picks for the user), shown for MS
                              milliseconds: its title, the static text's font and how many of the
                              text's characters that font has no glyph for
     faceread codepage CP     the characters of the BMP that code page CP holds: converted with
                              WC_NO_BEST_FIT_CHARS without the default character, and back to
                              the same character; as ranges first-last (hex)
     faceread locales TAG...  for each tag, LocaleNameToLCID's ID and that locale's ANSI code page
     faceread lcids           every ID IsValidLocale takes, with its name and ANSI code page

   Exit code 0, or 1 with error=... when a call failed. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "pct.h"

static void put_text(const char *key, const WCHAR *text, int length)
{
    char utf8[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, NULL, NULL);
    printf("%s=", key);
    pct_write(stdout, utf8, n > 0 ? (size_t)n : 0);
    printf("\n");
}

static int fail(const char *what)
{
    printf("error=%s:%lu\n", what, GetLastError());
    return 1;
}

static WCHAR *wide(const char *s)
{
    static WCHAR buf[2][MAX_PATH * 2];
    static int which;
    which ^= 1;
    MultiByteToWideChar(CP_ACP, 0, s, -1, buf[which], MAX_PATH * 2);
    return buf[which];
}

static int version(const char *file)
{
    static const WCHAR *keys[] = {L"CompanyName",      L"FileDescription", L"FileVersion",
                                  L"InternalName",     L"LegalCopyright",  L"LegalTrademarks",
                                  L"OriginalFilename", L"ProductName",     L"ProductVersion",
                                  L"Comments",         L"PrivateBuild",    L"SpecialBuild"};
    DWORD handle = 0, size = GetFileVersionInfoSizeW(wide(file), &handle);
    void *block, *value;
    UINT length;
    size_t i;
    if (size == 0)
        return fail("GetFileVersionInfoSizeW");
    block = malloc(size);
    if (!GetFileVersionInfoW(wide(file), 0, size, block))
        return fail("GetFileVersionInfoW");
    if (VerQueryValueW(block, L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const VS_FIXEDFILEINFO *f = value;
        printf("signature=0x%08lx\n", f->dwSignature);
        printf("file_version=%u.%u.%u.%u\n", HIWORD(f->dwFileVersionMS), LOWORD(f->dwFileVersionMS),
               HIWORD(f->dwFileVersionLS), LOWORD(f->dwFileVersionLS));
        printf("product_version=%u.%u.%u.%u\n", HIWORD(f->dwProductVersionMS),
               LOWORD(f->dwProductVersionMS), HIWORD(f->dwProductVersionLS),
               LOWORD(f->dwProductVersionLS));
        printf("file_flags=0x%lx\nfile_os=0x%lx\nfile_type=0x%lx\n",
               f->dwFileFlags & f->dwFileFlagsMask, f->dwFileOS, f->dwFileType);
    }
    if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", &value, &length) && length >= 4)
        printf("translation=%04x%04x\n", ((WORD *)value)[0], ((WORD *)value)[1]);
    for (i = 0; i < sizeof keys / sizeof *keys; i++) {
        WCHAR path[128];
        char key[64];
        swprintf(path, 128, L"\\StringFileInfo\\040904B0\\%ls", keys[i]);
        if (VerQueryValueW(block, path, &value, &length) && length > 0) {
            WideCharToMultiByte(CP_UTF8, 0, keys[i], -1, key, sizeof key, NULL, NULL);
            put_text(key, value, (int)wcslen(value));
        }
    }
    return 0;
}

typedef BOOL(WINAPI *QueryActCtxSettingsWFn)(DWORD, HANDLE, PCWSTR, PCWSTR, PWSTR, SIZE_T,
                                             SIZE_T *);

static int manifest(const char *file)
{
    ACTCTXW ctx;
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level;
    SIZE_T written = 0;
    WCHAR dpi[64];
    HANDLE h;
    QueryActCtxSettingsWFn settings = (QueryActCtxSettingsWFn)(void (*)(void))GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "QueryActCtxSettingsW");
    memset(&ctx, 0, sizeof ctx);
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = wide(file);
    ctx.lpResourceName = MAKEINTRESOURCEW(1);
    h = CreateActCtxW(&ctx);
    if (h == INVALID_HANDLE_VALUE)
        return fail("CreateActCtxW");
    memset(&level, 0, sizeof level);
    if (!QueryActCtxW(0, h, NULL, RunlevelInformationInActivationContext, &level, sizeof level,
                      &written))
        return fail("QueryActCtxW");
    printf("run_level=%d\nui_access=%lu\n", (int)level.RunLevel, level.UiAccess);
    if (settings && settings(0, h, NULL, L"dpiAware", dpi, 64, &written))
        put_text("dpi_aware", dpi, (int)wcslen(dpi));
    else
        printf("dpi_aware=\n");
    ReleaseActCtx(h);
    return 0;
}

#pragma pack(push, 2)
typedef struct {
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
} GroupEntry;
#pragma pack(pop)

static int icons(const char *file)
{
    HMODULE mod = LoadLibraryExW(wide(file), NULL, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC res;
    BYTE *group;
    WORD count, i;
    static const int sizes[] = {16, 32, 48, 256};
    HICON large = NULL, small = NULL;
    ICONINFO info;
    BITMAP bm;
    if (!mod)
        return fail("LoadLibraryExW");
    res = FindResourceW(mod, MAKEINTRESOURCEW(1), (LPCWSTR)RT_GROUP_ICON);
    if (!res)
        return fail("FindResourceW");
    group = LockResource(LoadResource(mod, res));
    count = ((WORD *)group)[2];
    printf("frames=%u\n", count);
    for (i = 0; i < count; i++) {
        const GroupEntry *e = (const GroupEntry *)(group + 6 + 14 * i);
        HRSRC image = FindResourceW(mod, MAKEINTRESOURCEW(e->id), (LPCWSTR)RT_ICON);
        printf("frame.%u=%ux%u,%u,%lu,%u,%lu\n", i, e->width ? e->width : 256,
               e->height ? e->height : 256, e->bits, e->bytes, e->id,
               image ? SizeofResource(mod, image) : 0);
    }
    for (i = 0; i < sizeof sizes / sizeof *sizes; i++)
        printf("pick.%d=%d\n", sizes[i],
               LookupIconIdFromDirectoryEx(group, TRUE, sizes[i], sizes[i], LR_DEFAULTCOLOR));
    printf("groups=%u\n", ExtractIconExW(wide(file), -1, NULL, NULL, 0));
    if (ExtractIconExW(wide(file), 0, &large, &small, 1) > 0) {
        HICON each[2] = {large, small};
        const char *name[2] = {"large", "small"};
        int k;
        for (k = 0; k < 2; k++)
            if (each[k] && GetIconInfo(each[k], &info) &&
                GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm))
                printf("%s=%ldx%ld\n", name[k], bm.bmWidth,
                       info.hbmColor ? bm.bmHeight : bm.bmHeight / 2);
    }
    return 0;
}

static INT_PTR CALLBACK quiet(HWND h, UINT m, WPARAM w, LPARAM l)
{
    (void)h;
    (void)m;
    (void)w;
    (void)l;
    return FALSE;
}

/* The progress window of `file` in `language`, created hidden, with its static text control. */
static HWND progress_window(const char *file, WORD language, HWND *control)
{
    HMODULE mod = LoadLibraryExW(wide(file), NULL, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC res = mod ? FindResourceExW(mod, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(1), language)
                    : NULL;
    HWND dlg;
    if (!res)
        return NULL;
    dlg = CreateDialogIndirectParamW(mod, LockResource(LoadResource(mod, res)), NULL, quiet, 0);
    *control = dlg ? GetWindow(dlg, GW_CHILD) : NULL;
    return *control ? dlg : NULL;
}

static int dialog(const char *file, const char *language)
{
    HWND control, dlg = progress_window(file, (WORD)strtoul(language, NULL, 0), &control);
    RECT client, need, units = {0, 0, 4, 8};
    WCHAR text[4096];
    TEXTMETRICW tm;
    HDC dc;
    int length;
    if (!dlg)
        return fail("CreateDialogIndirectParamW");
    GetClientRect(control, &client);
    MapDialogRect(dlg, &units);
    length = GetWindowTextW(control, text, 4096);
    dc = GetDC(control);
    SelectObject(dc, (HFONT)SendMessageW(control, WM_GETFONT, 0, 0));
    GetTextMetricsW(dc, &tm);
    need = client;
    DrawTextW(dc, text, length, &need, DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    printf("base_units=%ldx%ld\nline=%ld\n", units.right, units.bottom, tm.tmHeight);
    printf("static=%ldx%ld\nneeds=%ldx%ld\nlines=%ld\n", client.right, client.bottom, need.right,
           need.bottom, tm.tmHeight ? need.bottom / tm.tmHeight : 0);
    printf("fits=%d\n", need.right <= client.right && need.bottom <= client.bottom);
    put_text("text", text, length);
    {
        /* The title in the caption font, against the room the window's width gives it. */
        NONCLIENTMETRICSW m;
        WCHAR title[512];
        RECT window, inner;
        SIZE extent;
        HFONT caption;
        int titleLength = GetWindowTextW(dlg, title, 512);
        memset(&m, 0, sizeof m);
        m.cbSize = sizeof m;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
        caption = CreateFontIndirectW(&m.lfCaptionFont);
        SelectObject(dc, caption);
        GetTextExtentPoint32W(dc, title, titleLength, &extent);
        GetWindowRect(dlg, &window);
        GetClientRect(dlg, &inner);
        put_text("caption_font", m.lfCaptionFont.lfFaceName,
                 (int)wcslen(m.lfCaptionFont.lfFaceName));
        printf("title_needs=%ld\nwindow_width=%ld\nclient_width=%ld\n", extent.cx,
               window.right - window.left, inner.right);
        put_text("title", title, titleLength);
    }
    return 0;
}

/* The width of each printable character of Latin-1 and of a few East Asian wide ones (an
   ideograph, hiragana, katakana, a Hangul syllable, a full-width letter and an ideographic full
   stop) in the font selected into dc, as lines "<key>.<code>=<pixels>". */
static void print_widths(HDC dc, const char *key)
{
    static const WCHAR wide[] = {0x65e5, 0x3042, 0x30a2, 0xac00, 0xff21, 0x3002};
    size_t i;
    WCHAR c;
    for (c = 0x20; c <= 0xff; c++) {
        SIZE s;
        if (c >= 0x7f && c < 0xa0)
            continue;
        GetTextExtentPoint32W(dc, &c, 1, &s);
        printf("%s.%04x=%ld\n", key, c, s.cx);
    }
    for (i = 0; i < sizeof wide / sizeof *wide; i++) {
        SIZE s;
        GetTextExtentPoint32W(dc, &wide[i], 1, &s);
        printf("%s.%04x=%ld\n", key, wide[i], s.cx);
    }
}

static int widths(const char *file, const char *language)
{
    HWND control, dlg = progress_window(file, (WORD)strtoul(language, NULL, 0), &control);
    RECT units = {0, 0, 4, 8};
    NONCLIENTMETRICSW m;
    HDC dc;
    if (!dlg)
        return fail("CreateDialogIndirectParamW");
    MapDialogRect(dlg, &units);
    dc = GetDC(control);
    SelectObject(dc, (HFONT)SendMessageW(control, WM_GETFONT, 0, 0));
    printf("base_units=%ldx%ld\n", units.right, units.bottom);
    print_widths(dc, "width");
    /* The same in the caption font, which draws the window's title. */
    memset(&m, 0, sizeof m);
    m.cbSize = sizeof m;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    SelectObject(dc, CreateFontIndirectW(&m.lfCaptionFont));
    put_text("caption_font", m.lfCaptionFont.lfFaceName, (int)wcslen(m.lfCaptionFont.lfFaceName));
    print_widths(dc, "caption_width");
    return 0;
}

static int show(const char *file, const char *ms)
{
    HMODULE mod = LoadLibraryExA(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
    HWND dlg = mod ? CreateDialogParamA(mod, MAKEINTRESOURCEA(1), NULL, quiet, 0) : NULL;
    HWND control = dlg ? GetWindow(dlg, GW_CHILD) : NULL;
    WCHAR text[4096], title[512], face[LF_FACESIZE];
    WORD glyphs[4096];
    int length, i, missing = 0;
    DWORD until;
    HDC dc;
    MSG msg;
    if (!control)
        return fail("CreateDialogParamA");
    ShowWindow(dlg, SW_SHOW);
    UpdateWindow(dlg);
    length = GetWindowTextW(control, text, 4096);
    GetWindowTextW(dlg, title, 512);
    dc = GetDC(control);
    SelectObject(dc, (HFONT)SendMessageW(control, WM_GETFONT, 0, 0));
    GetTextFaceW(dc, LF_FACESIZE, face);
    if (GetGlyphIndicesW(dc, text, length, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
        return fail("GetGlyphIndicesW");
    for (i = 0; i < length; i++)
        missing += glyphs[i] == 0xffff;
    put_text("title", title, (int)wcslen(title));
    put_text("text", text, length);
    put_text("font", face, (int)wcslen(face));
    printf("missing_glyphs=%d\n", missing);
    fflush(stdout);
    for (until = GetTickCount() + (DWORD)strtoul(ms, NULL, 10);
         (LONG)(until - GetTickCount()) > 0;) {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(20);
    }
    return 0;
}

static int held(UINT cp, WCHAR c)
{
    char bytes[4];
    WCHAR back[2];
    BOOL defaulted = FALSE;
    int n =
        WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, &c, 1, bytes, sizeof bytes, NULL, &defaulted);
    return n > 0 && !defaulted &&
           MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, n, back, 2) == 1 && back[0] == c;
}

static int codepage(const char *cp_text)
{
    UINT cp = (UINT)strtoul(cp_text, NULL, 10);
    long c, first = -1, ranges = 0;
    CPINFO info;
    if (!GetCPInfo(cp, &info))
        return fail("GetCPInfo");
    printf("codepage=%u\n", cp);
    for (c = 0; c <= 0x10000; c++) {
        int in = c < 0x10000 && (c < 0xd800 || c > 0xdfff) && held(cp, (WCHAR)c);
        if (in && first < 0)
            first = c;
        if (!in && first >= 0) {
            printf("range.%ld=%04lx-%04lx\n", ranges++, first, c - 1);
            first = -1;
        }
    }
    printf("ranges=%ld\n", ranges);
    return 0;
}

static int locales(int count, char **tags)
{
    int i;
    for (i = 0; i < count; i++) {
        WCHAR name[LOCALE_NAME_MAX_LENGTH], acp[8] = L"";
        LCID id;
        MultiByteToWideChar(CP_UTF8, 0, tags[i], -1, name, LOCALE_NAME_MAX_LENGTH);
        id = LocaleNameToLCID(name, 0);
        if (id)
            GetLocaleInfoW(id, LOCALE_IDEFAULTANSICODEPAGE, acp, 8);
        char key[96];
        printf("lcid.%s=0x%04lx\n", tags[i], id);
        snprintf(key, sizeof key, "acp.%s", tags[i]);
        put_text(key, acp, (int)wcslen(acp));
    }
    return 0;
}

static int lcids(void)
{
    LCID id;
    for (id = 1; id <= 0xffff; id++) {
        WCHAR name[LOCALE_NAME_MAX_LENGTH], acp[8] = L"";
        char key[32];
        if (!IsValidLocale(id, LCID_SUPPORTED) ||
            !LCIDToLocaleName(id, name, LOCALE_NAME_MAX_LENGTH, 0))
            continue;
        GetLocaleInfoW(id, LOCALE_IDEFAULTANSICODEPAGE, acp, 8);
        snprintf(key, sizeof key, "name.%04lx", id);
        put_text(key, name, (int)wcslen(name));
        snprintf(key, sizeof key, "acp.%04lx", id);
        put_text(key, acp, (int)wcslen(acp));
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "version"))
        return version(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "manifest"))
        return manifest(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "icons"))
        return icons(argv[2]);
    if (argc == 4 && !strcmp(argv[1], "dialog"))
        return dialog(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && !strcmp(argv[1], "widths"))
        return widths(argv[2], argc == 4 ? argv[3] : "1033");
    if (argc == 4 && !strcmp(argv[1], "show"))
        return show(argv[2], argv[3]);
    if (argc == 3 && !strcmp(argv[1], "codepage"))
        return codepage(argv[2]);
    if (argc >= 3 && !strcmp(argv[1], "locales"))
        return locales(argc - 2, argv + 2);
    if (argc == 2 && !strcmp(argv[1], "lcids"))
        return lcids();
    fprintf(stderr,
            "usage: faceread version|manifest|icons FILE, widths FILE [LANG], dialog FILE LANG, "
            "show FILE MS, codepage CP, locales TAG..., lcids\n");
    return 2;
}
