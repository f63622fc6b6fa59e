/* Looks at the windows of the Wine session it runs in, as a user would see them, and acts on them
   (close, press a button). Output: key=value lines, values percent-encoded (see pct.h). */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pct.h"

/* Finds top-level windows by selector and reports on them or acts on them, one command per run.
   main turns the options into one selector, and find passes it through EnumWindows to matches;
   wait_for and the gone loop repeat that search every 50 ms until the timeout. A window found this
   way is dumped in full, sent WM_CLOSE, or has a button pressed. Results go to stdout through the
   out_ helpers, while usage errors go to stderr, so a caller can parse stdout as data. Requests
   that need an answer from the target's thread are sent with a time limit. */
#define EXIT_OK 0
#define EXIT_NOT_FOUND 1
#define EXIT_USAGE 2
#define EXIT_FAILED 3

static const char usage[] =
    "usage: observer.exe list [--include-hidden]\n"
    "       observer.exe wait  SELECTOR [--timeout MS]   wait for a window, then dump it\n"
    "       observer.exe dump  SELECTOR                  dump it now (wait --timeout 0)\n"
    "       observer.exe gone  SELECTOR [--timeout MS]   wait until no window matches\n"
    "       observer.exe close SELECTOR [--timeout MS]   post WM_CLOSE to it\n"
    "       observer.exe press SELECTOR --id N [--timeout MS]   BM_CLICK its button N\n"
    "       observer.exe press-ok [SELECTOR] [--timeout MS]  press OK (id 1) in a message box\n"
    "                                                       and wait until it is gone\n"
    "       observer.exe font FACE                      is a font of that face installed?\n"
    "SELECTOR: [--title T] [--class C] [--pid PID] [--hwnd 0xH] [--include-hidden]\n"
    "  T and C are compared exactly (the class ignoring case); %XX in them stands for a byte.\n"
    "  Hidden windows match only with --include-hidden. The first match in Z order is used.\n"
    "Exit code: 0 done, 1 not found / still there at the timeout, 2 usage, 3 the action failed.\n";

/* The tests a window must pass, all of them at once; a field left at zero sets no condition,
   except that include_hidden at zero rejects hidden windows. The strings point into argv and are
   not owned here. */
struct selector {
    const char *title;
    /* Kept apart from the string because a decoded title may contain NUL bytes, where strlen would
       stop early. */
    size_t title_len;
    const char *cls;
    DWORD pid;
    /* Tells "no pid given" from a pid of 0, which pid alone could not do. */
    int has_pid;
    HWND hwnd;
    int include_hidden;
};

/* Passed through EnumWindows to collect. first stays NULL and count stays 0 when nothing matches. */
struct match_list {
    const struct selector *sel;
    HWND first;
    int count;
};

/* The key is prefix and key joined, so "button.0." and "text" give button.0.text=. The length is
   explicit, so value need not end in NUL and may contain NULs. */
static void out_kv(const char *prefix, const char *key, const char *value, size_t len)
{
    printf("%s%s=", prefix, key);
    pct_write(stdout, value, len);
    putchar('\n');
}

/* Eight digits hold a whole window handle: only the low 32 bits of an HWND are significant, even
   in a 64-bit process, so the callers' casts to unsigned long lose nothing. */
static void out_hex(const char *prefix, const char *key, unsigned long v)
{
    printf("%s%s=0x%08lx\n", prefix, key, v);
}

static void out_int(const char *prefix, const char *key, long v)
{
    printf("%s%s=%ld\n", prefix, key, v);
}

static void out_rect(const char *prefix, const char *key, const RECT *r)
{
    printf("%s%s=%ld,%ld,%ld,%ld\n", prefix, key, r->left, r->top, r->right, r->bottom);
}

/* Returns the length and leaves buf terminated in every case; a window that has already been
   destroyed gives an empty class name rather than stale bytes. */
static int class_of(HWND hwnd, char *buf, int size)
{
    int n = GetClassNameA(hwnd, buf, size);
    if (n < 0)
        n = 0;
    buf[n] = 0;
    return n;
}

/* A control's text comes from WM_GETTEXT (what it paints), with a time limit so a hung target
   cannot hang the observer; a top-level title falls back to the one the system stores. */
static int text_of(HWND hwnd, char *buf, int size)
{
    DWORD_PTR n = 0;
    buf[0] = 0;
    /* GetWindowTextA cannot read a control's text in another process, so the message is sent
       directly; the system marshals WM_GETTEXT's buffer between processes. The fallback runs when
       the send fails or exceeds 2 seconds. */
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, (WPARAM)size, (LPARAM)buf, SMTO_ABORTIFHUNG, 2000,
                             &n))
        n = (DWORD_PTR)GetWindowTextA(hwnd, buf, size);
    /* The count comes from the target's own window procedure, so it is checked before it is used
       as an index. With size 4096 only 0 to 4095 is accepted; anything else becomes an empty text. */
    if ((int)n < 0 || (int)n >= size)
        n = 0;
    buf[n] = 0;
    return (int)n;
}

/* Returns 1 when hwnd passes every condition that is set. buf is shared by the class and title
   tests, which is fine because each finishes with it before the next one starts. */
static int matches(const struct selector *sel, HWND hwnd)
{
    char buf[4096];
    if (sel->hwnd && hwnd != sel->hwnd)
        return 0;
    if (!sel->include_hidden && !IsWindowVisible(hwnd))
        return 0;
    if (sel->has_pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid != sel->pid)
            return 0;
    }
    if (sel->cls) {
        class_of(hwnd, buf, sizeof buf);
        if (_stricmp(buf, sel->cls))
            return 0;
    }
    if (sel->title) {
        /* For another process's window this reads the title stored by the system and sends no
           message, so a hung program cannot stall the search. Length and bytes are both compared,
           which keeps "Setup" from matching "Setup - Step 2". */
        int n = GetWindowTextA(hwnd, buf, sizeof buf);
        if (n < 0 || (size_t)n != sel->title_len || memcmp(buf, sel->title, sel->title_len))
            return 0;
    }
    return 1;
}

/* EnumWindows goes from the top of the Z order down, so the first hit is the topmost match. The
   callback returns TRUE even after a hit, so that count covers all matches. */
static BOOL CALLBACK collect(HWND hwnd, LPARAM lp)
{
    struct match_list *m = (struct match_list *)lp;
    if (matches(m->sel, hwnd)) {
        if (!m->count)
            m->first = hwnd;
        m->count++;
    }
    return TRUE;
}

/* One pass over the top-level windows. count may be NULL; otherwise it is set on every call, to 0
   when nothing matches. */
static HWND find(const struct selector *sel, int *count)
{
    struct match_list m;
    m.sel = sel;
    m.first = NULL;
    m.count = 0;
    EnumWindows(collect, (LPARAM)&m);
    if (count)
        *count = m.count;
    return m.first;
}

/* Searches before it looks at the clock, so a timeout of 0 still gives one full search. Returns
   NULL on timeout, with count left from the last pass. */
static HWND wait_for(const struct selector *sel, DWORD timeout_ms, int *count)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND h = find(sel, count);
        /* Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
           0x00000010 gives 0x20, that is 32 ms. */
        if (h || GetTickCount() - start >= timeout_ms)
            return h;
        Sleep(50);
    }
}

/* Shared by dump_full, with an empty prefix, and list_one, with "window.N.". It reads the title
   with GetWindowTextA instead of text_of, so listing many windows does not wait on each of their
   threads. */
static void dump_basic(const char *p, HWND hwnd)
{
    char buf[4096];
    DWORD pid = 0, tid = GetWindowThreadProcessId(hwnd, &pid);
    LONG style = GetWindowLongA(hwnd, GWL_STYLE), exstyle = GetWindowLongA(hwnd, GWL_EXSTYLE);
    RECT r;
    int n;

    out_hex(p, "hwnd", (unsigned long)(ULONG_PTR)hwnd);
    n = class_of(hwnd, buf, sizeof buf);
    out_kv(p, "class", buf, (size_t)n);
    n = GetWindowTextA(hwnd, buf, sizeof buf);
    out_kv(p, "title", buf, n > 0 ? (size_t)n : 0);
    out_int(p, "pid", (long)pid);
    out_int(p, "tid", (long)tid);
    out_hex(p, "style", (unsigned long)style);
    out_hex(p, "exstyle", (unsigned long)exstyle);
    out_int(p, "visible", IsWindowVisible(hwnd) ? 1 : 0);
    out_int(p, "enabled", IsWindowEnabled(hwnd) ? 1 : 0);
    out_int(p, "sysmenu", (style & WS_SYSMENU) ? 1 : 0);
    out_int(p, "topmost", (exstyle & WS_EX_TOPMOST) ? 1 : 0);
    out_hex(p, "owner", (unsigned long)(ULONG_PTR)GetWindow(hwnd, GW_OWNER));
    GetWindowRect(hwnd, &r);
    out_rect(p, "rect", &r);
}

static void dump_control(const char *p, HWND hwnd)
{
    char buf[4096];
    RECT r;
    int n;
    out_hex(p, "hwnd", (unsigned long)(ULONG_PTR)hwnd);
    out_hex(p, "parent", (unsigned long)(ULONG_PTR)GetParent(hwnd));
    n = class_of(hwnd, buf, sizeof buf);
    out_kv(p, "class", buf, (size_t)n);
    n = text_of(hwnd, buf, sizeof buf);
    out_kv(p, "text", buf, (size_t)n);
    out_int(p, "id", (long)GetDlgCtrlID(hwnd));
    out_hex(p, "style", (unsigned long)GetWindowLongA(hwnd, GWL_STYLE));
    out_hex(p, "exstyle", (unsigned long)GetWindowLongA(hwnd, GWL_EXSTYLE));
    out_int(p, "visible", IsWindowVisible(hwnd) ? 1 : 0);
    out_int(p, "enabled", IsWindowEnabled(hwnd) ? 1 : 0);
    GetWindowRect(hwnd, &r);
    out_rect(p, "rect", &r);
}

#define MAX_CHILDREN 256
struct children {
    HWND h[MAX_CHILDREN];
    int n;
};

/* Stores handles first so that dump_full can query the controls after the enumeration is over.
   Children past MAX_CHILDREN are left out, and the printed count is the number stored. */
static BOOL CALLBACK collect_child(HWND hwnd, LPARAM lp)
{
    struct children *c = (struct children *)lp;
    if (c->n < MAX_CHILDREN)
        c->h[c->n++] = hwnd;
    return TRUE;
}

static int is_class(HWND hwnd, const char *cls)
{
    char buf[256];
    class_of(hwnd, buf, sizeof buf);
    return !_stricmp(buf, cls);
}

/* The low style bits of a static hold one type number, not separate flags, so they are masked out
   and compared as a whole. */
static int is_icon_static(HWND hwnd)
{
    return is_class(hwnd, "Static") && (GetWindowLongA(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

/* 32-bit top-down DIB of w x h, its pixels in *bits. */
static HBITMAP make_dib(HDC dc, int w, int h, DWORD **bits)
{
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void **)bits, NULL, 0);
}

/* Draws icon over a solid bg into the bitmap currently selected in mem, so the caller must select
   the target first. */
static void render_icon(HDC mem, DWORD *bits, int w, int h, HICON icon, COLORREF bg)
{
    RECT r = {0, 0, w, h};
    HBRUSH b = CreateSolidBrush(bg);
    FillRect(mem, &r, b);
    DeleteObject(b);
    DrawIconEx(mem, 0, 0, icon, w, h, 0, NULL, DI_NORMAL);
    /* GDI may batch drawing calls; without the flush, the caller could read the DIB's memory
       before the icon is in it. */
    GdiFlush();
    (void)bits;
}

/* Compares the three colour bytes and ignores the top one, which carries no colour here. Each may
   differ by up to 16: 0x80 against 0x90 passes, 0x80 against 0x91 does not. */
static int close_enough(DWORD a, DWORD b)
{
    int i;
    for (i = 0; i < 24; i += 8) {
        int d = (int)((a >> i) & 0xFF) - (int)((b >> i) & 0xFF);
        if (d > 16 || d < -16)
            return 0;
    }
    return 1;
}

/* A message box's icon is not in any style bit, and its HICON belongs to the other process, so
   the icon is told by its pixels: what is on screen is compared with each standard icon drawn
   here, counting only the pixels that icon covers (those that come out the same on black and on
   white), so the background colour does not matter. */
static void identify_icon(const char *p, HWND icon_static)
{
    static const struct {
        const char *name;
        LPCSTR id;
    } std_icons[] = {
        {"error", IDI_HAND},        {"warning", IDI_EXCLAMATION},     {"information", IDI_ASTERISK},
        {"question", IDI_QUESTION}, {"application", IDI_APPLICATION},
    };
    RECT rc;
    POINT o = {0, 0};
    int w, h, i, best = -1;
    double best_score = 0;
    HDC screen, mem;
    DWORD *shot, *on_black, *on_white;
    HBITMAP bshot, bblack, bwhite, old;

    GetClientRect(icon_static, &rc);
    ClientToScreen(icon_static, &o);
    /* Compares no more than one standard icon's area: with a 32-pixel icon width, a 48-pixel
       control gives w = 32 and a 20-pixel one gives 20. */
    w = rc.right < GetSystemMetrics(SM_CXICON) ? rc.right : GetSystemMetrics(SM_CXICON);
    h = rc.bottom < GetSystemMetrics(SM_CYICON) ? rc.bottom : GetSystemMetrics(SM_CYICON);
    if (w <= 0 || h <= 0) {
        out_kv(p, "icon", "unknown", 7);
        return;
    }
    screen = GetDC(NULL);
    mem = CreateCompatibleDC(screen);
    bshot = make_dib(screen, w, h, &shot);
    bblack = make_dib(screen, w, h, &on_black);
    bwhite = make_dib(screen, w, h, &on_white);
    old = (HBITMAP)SelectObject(mem, bshot);
    /* Copied from the screen, not from the window, so the control has to be drawn and in view by
       now; dump_full calls settle first for that reason. The copy is taken once and compared with
       each icon in turn. */
    BitBlt(mem, 0, 0, w, h, screen, o.x, o.y, SRCCOPY);
    GdiFlush();

    printf("%sicon_scores=", p);
    for (i = 0; i < (int)(sizeof std_icons / sizeof std_icons[0]); i++) {
        HICON icon = LoadIconA(NULL, std_icons[i].id);
        int k, covered = 0, same = 0;
        double score;
        SelectObject(mem, bblack);
        render_icon(mem, on_black, w, h, icon, RGB(0, 0, 0));
        SelectObject(mem, bwhite);
        render_icon(mem, on_white, w, h, icon, RGB(255, 255, 255));
        for (k = 0; k < w * h; k++) {
            /* A pixel that takes on the background is transparent or partly so, and says nothing
               about the icon. */
            if ((on_black[k] & 0xFFFFFF) != (on_white[k] & 0xFFFFFF))
                continue;
            covered++;
            if (close_enough(on_black[k], shot[k]))
                same++;
        }
        /* The share of covered pixels that agree: 950 of 1000 gives 0.950. An icon with no covered
           pixels scores 0 instead of dividing by zero. */
        score = covered ? (double)same / covered : 0;
        printf("%s%s:%.3f", i ? "," : "", std_icons[i].name, score);
        /* Strictly greater, so a tie keeps the earlier entry, and best stays -1 if every score is
           0. */
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    putchar('\n');
    /* A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
       first. */
    SelectObject(mem, old);
    DeleteObject(bshot);
    DeleteObject(bblack);
    DeleteObject(bwhite);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    /* The best score must also reach 0.9, so a custom icon that merely resembles a standard one at
       0.7 is reported as unknown. The icon_scores line shows the figures either way. */
    if (best >= 0 && best_score >= 0.9)
        out_kv(p, "icon", std_icons[best].name, strlen(std_icons[best].name));
    else
        out_kv(p, "icon", "unknown", 7);
}

/* Makes sure what is on screen is current before pixels are read from it. */
static void settle(HWND hwnd)
{
    DWORD_PTR r;
    RedrawWindow(hwnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    /* WM_NULL does nothing, but the send returns only once the target's thread has handled it or
       the limit is reached. The sleep then leaves time for the drawing to reach the screen. */
    SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &r);
    Sleep(300);
}

/* Prints the window's own facts, then each control, then the summary keys for buttons, message and
   icon that are gathered during the control loop. match_count tells the caller whether the
   selector was ambiguous. */
static void dump_full(HWND hwnd, int match_count)
{
    struct children kids;
    RECT r;
    POINT o = {0, 0};
    char key[64], buf[4096];
    int i, buttons = 0, is_dialog;
    HWND icon_static = NULL, message = NULL, fallback_message = NULL;

    out_int("", "found", 1);
    out_int("", "matches", match_count);
    dump_basic("", hwnd);
    out_int("", "foreground", GetForegroundWindow() == hwnd);
    GetClientRect(hwnd, &r);
    out_rect("", "client", &r);
    ClientToScreen(hwnd, &o);
    printf("client_origin=%ld,%ld\n", o.x, o.y);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
    out_rect("", "workarea", &r);
    SetRect(&r, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    out_rect("", "screen", &r);

    kids.n = 0;
    /* Visits nested descendants too, not just direct children; each control's parent key shows
       where it belongs. */
    EnumChildWindows(hwnd, collect_child, (LPARAM)&kids);
    out_int("", "children", kids.n);
    for (i = 0; i < kids.n; i++) {
        HWND c = kids.h[i];
        snprintf(key, sizeof key, "child.%d.", i);
        dump_control(key, c);
        if (is_icon_static(c)) {
            if (!icon_static)
                icon_static = c;
        } else if (is_class(c, "Static")) {
            if (GetDlgCtrlID(c) == 0xFFFF && !message)
                message = c;
            /* The first static with any text stands in for the message when no static has the
               expected id. */
            if (!fallback_message && text_of(c, buf, sizeof buf) > 0)
                fallback_message = c;
        } else if (is_class(c, "Button")) {
            int n = text_of(c, buf, sizeof buf);
            /* Buttons are numbered on their own, so child.2 may also appear as button.0. */
            snprintf(key, sizeof key, "button.%d.", buttons++);
            out_hex(key, "hwnd", (unsigned long)(ULONG_PTR)c);
            out_int(key, "id", (long)GetDlgCtrlID(c));
            out_kv(key, "text", buf, (size_t)n);
        }
    }
    out_int("", "buttons", buttons);

    is_dialog = is_class(hwnd, "#32770");
    if (is_dialog) {
        /* The message text's static has id 0xFFFF in Windows and Wine alike. */
        HWND m = message ? message : fallback_message;
        if (m) {
            int n = text_of(m, buf, sizeof buf);
            out_kv("", "message", buf, (size_t)n);
        }
    }
    /* A hidden window or control has no pixels on screen to compare, so its icon is reported as
       none. */
    if (icon_static && IsWindowVisible(icon_static) && IsWindowVisible(hwnd)) {
        DWORD_PTR icon = 0;
        /* Only whether a handle comes back matters here. icon keeps its 0 if the send fails or
           times out, which also gives none. */
        SendMessageTimeoutA(icon_static, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
        if (icon) {
            settle(hwnd);
            identify_icon("", icon_static);
        } else {
            out_kv("", "icon", "none", 4);
        }
    } else {
        out_kv("", "icon", "none", 4);
    }
}

struct face_search {
    const char *face;
    int found;
};

/* Called once per font that GDI offers. One face can be reported several times, for different
   character sets, so found is a count, not a flag; main reduces it to 0 or 1. Returning 1
   continues the enumeration. */
static int CALLBACK count_face(const LOGFONTA *lf, const TEXTMETRICA *tm, DWORD type, LPARAM lp)
{
    struct face_search *search = (struct face_search *)lp;
    (void)tm;
    (void)type;
    if (!_stricmp(lf->lfFaceName, search->face))
        search->found++;
    return 1;
}

/* Whether GDI has a font of exactly this face, not a substitute: the caption buttons need
   Marlett's glyphs, and any other font draws letters in their place. */
static int font_installed(const char *face)
{
    struct face_search search = {face, 0};
    LOGFONTA lf;
    HDC dc = GetDC(NULL);
    memset(&lf, 0, sizeof lf);
    /* With DEFAULT_CHARSET the face is looked up in every character set, which matters for symbol
       fonts. */
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(lf.lfFaceName, face, LF_FACESIZE);
    EnumFontFamiliesExA(dc, &lf, count_face, (LPARAM)&search, 0);
    ReleaseDC(NULL, dc);
    return search.found;
}

struct lister {
    int include_hidden;
    int n;
};

static BOOL CALLBACK list_one(HWND hwnd, LPARAM lp)
{
    struct lister *l = (struct lister *)lp;
    char p[32];
    if (!l->include_hidden && !IsWindowVisible(hwnd))
        return TRUE;
    /* The number advances only for windows that are printed, so the indexes have no gaps and n
       ends as the total. */
    snprintf(p, sizeof p, "window.%d.", l->n++);
    dump_basic(p, hwnd);
    return TRUE;
}

int main(int argc, char **argv)
{
    struct selector sel;
    const char *cmd;
    DWORD timeout_ms = 10000;
    int i, id = -1, count = 0, timeout_given = 0;
    HWND hwnd;

    /* Text mode would turn each '\n' into CR LF; binary mode keeps the lines as written. */
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        fputs(usage, stderr);
        return EXIT_USAGE;
    }
    cmd = argv[1];
    /* Handled before the option loop, which would reject the bare face name as an unknown option. */
    if (!strcmp(cmd, "font") && argc == 3) {
        int found = font_installed(argv[2]);
        out_int("", "found", found > 0);
        return found ? EXIT_OK : EXIT_NOT_FOUND;
    }
    memset(&sel, 0, sizeof sel);
    for (i = 2; i < argc; i++) {
        const char *a = argv[i];
        /* An option that lacks its value fails its own test and ends in the final else, which
           reports it as incomplete. */
        int has_value = i + 1 < argc;
        if (!strcmp(a, "--title") && has_value) {
            char *t = argv[++i];
            /* Decoding is done in place in argv, which lasts as long as the process, so the
               selector can keep the pointer. */
            sel.title_len = pct_decode(t);
            sel.title = t;
        } else if (!strcmp(a, "--class") && has_value) {
            char *c = argv[++i];
            pct_decode(c);
            sel.cls = c;
        } else if (!strcmp(a, "--pid") && has_value) {
            sel.pid = (DWORD)strtoul(argv[++i], NULL, 0);
            sel.has_pid = 1;
        } else if (!strcmp(a, "--hwnd") && has_value) {
            sel.hwnd = (HWND)(ULONG_PTR)strtoul(argv[++i], NULL, 0);
        } else if (!strcmp(a, "--include-hidden")) {
            sel.include_hidden = 1;
        } else if (!strcmp(a, "--timeout") && has_value) {
            timeout_ms = (DWORD)strtoul(argv[++i], NULL, 0);
            timeout_given = 1;
        } else if (!strcmp(a, "--id") && has_value) {
            id = (int)strtol(argv[++i], NULL, 0);
        } else {
            fprintf(stderr, "observer: unknown or incomplete option '%s'\n%s", a, usage);
            return EXIT_USAGE;
        }
    }

    if (!strcmp(cmd, "list")) {
        struct lister l;
        l.include_hidden = sel.include_hidden;
        l.n = 0;
        EnumWindows(list_one, (LPARAM)&l);
        out_int("", "windows", l.n);
        return EXIT_OK;
    }
    /* With no selector, press-ok looks for the standard dialog class, which message boxes use. */
    if (!strcmp(cmd, "press-ok") && !sel.title && !sel.cls && !sel.hwnd && !sel.has_pid)
        sel.cls = "#32770";
    /* --include-hidden does not count as a selector, since alone it would match whatever window
       came first. */
    if (!sel.title && !sel.cls && !sel.hwnd && !sel.has_pid) {
        fprintf(stderr, "observer: '%s' needs a selector\n%s", cmd, usage);
        return EXIT_USAGE;
    }
    if (!strcmp(cmd, "dump") && !timeout_given)
        timeout_ms = 0;

    if (!strcmp(cmd, "gone")) {
        DWORD start = GetTickCount();
        /* The search comes first in the condition, so at least one is made, and hwnd holds the
           result of the last one: NULL if the window went away, otherwise the window still there. */
        while ((hwnd = find(&sel, &count)) && GetTickCount() - start < timeout_ms)
            Sleep(50);
        out_int("", "gone", hwnd ? 0 : 1);
        if (hwnd)
            out_hex("", "hwnd", (unsigned long)(ULONG_PTR)hwnd);
        return hwnd ? EXIT_NOT_FOUND : EXIT_OK;
    }

    /* Checked before waiting, so a mistyped command fails at once rather than after the timeout. */
    if (strcmp(cmd, "wait") && strcmp(cmd, "dump") && strcmp(cmd, "close") &&
        strcmp(cmd, "press") && strcmp(cmd, "press-ok")) {
        fprintf(stderr, "observer: unknown command '%s'\n%s", cmd, usage);
        return EXIT_USAGE;
    }
    if (!strcmp(cmd, "press") && id < 0) {
        fprintf(stderr, "observer: press needs --id N\n");
        return EXIT_USAGE;
    }

    hwnd = wait_for(&sel, timeout_ms, &count);
    if (!hwnd) {
        out_int("", "found", 0);
        return EXIT_NOT_FOUND;
    }
    if (!strcmp(cmd, "wait") || !strcmp(cmd, "dump")) {
        dump_full(hwnd, count);
        return EXIT_OK;
    }
    out_hex("", "hwnd", (unsigned long)(ULONG_PTR)hwnd);
    if (!strcmp(cmd, "close")) {
        /* Posting only queues the message. closed=1 means it was queued, not that the window has
           closed; the gone command can wait for that. */
        BOOL ok = PostMessageA(hwnd, WM_CLOSE, 0, 0);
        out_int("", "closed", ok ? 1 : 0);
        return ok ? EXIT_OK : EXIT_FAILED;
    }

    {
        /* Looks among the window's direct children only, so a button nested in a child dialog is
           not found. */
        HWND button = GetDlgItem(hwnd, !strcmp(cmd, "press-ok") ? IDOK : id);
        int want = !strcmp(cmd, "press-ok") ? IDOK : id;
        DWORD_PTR r;
        DWORD start;
        if (!button || !is_class(button, "Button")) {
            if (strcmp(cmd, "press-ok")) {
                out_int("", "pressed", 0);
                return EXIT_FAILED;
            }
            /* A box without an OK button still takes IDOK as a command. */
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            out_kv("", "via", "wm_command", 10);
        } else {
            /* Sent with a time limit: the button's owner runs the click synchronously. */
            SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
            out_kv("", "via", "bm_click", 8);
        }
        out_int("", "pressed", 1);
        out_int("", "id", want);
        if (strcmp(cmd, "press-ok"))
            return EXIT_OK;
        /* The clock starts afresh here, so press-ok may use the timeout twice: once to find the
           box and once to see it go. */
        start = GetTickCount();
        /* A box that is hidden but not destroyed counts as gone, even with --include-hidden. */
        while (IsWindow(hwnd) && IsWindowVisible(hwnd) && GetTickCount() - start < timeout_ms)
            Sleep(50);
        out_int("", "gone", IsWindow(hwnd) && IsWindowVisible(hwnd) ? 0 : 1);
        return IsWindow(hwnd) && IsWindowVisible(hwnd) ? EXIT_NOT_FOUND : EXIT_OK;
    }
}
