// What the user sees: the message catalogue, the error box and the progress window's procedure.
//
// LoadText       loads a string of the stored module into the one shared text buffer
//                (STUB_TEXT_BUFFER_SIZE characters, texts.h) and returns that buffer; a missing
//                entry leaves it empty. The text stays valid until the next LoadText.
// FormatText     fills "%1".. of a pattern with the NUL-terminated texts that follow it; inserts
//                go in unchanged and line feeds stay. Returns a new local-heap block that the
//                caller owns, or NULL.
// ShowErrorBox   shows the text in an error box with no owner under the caption "<product>
//                <version> Setup" (kVersionText, STUB_VERSION_TEXT of texts.h); returns when the
//                user has dismissed it. It loads its caption pattern into a buffer of its own
//                (STUB_CAPTION_BUFFER_SIZE characters), so a text that lives in the shared buffer
//                survives it.
// ProgressDialogProc  returns FALSE for every message: the window has nothing to handle.
//
// g_errorText is the one error text of a run: NULL at start, set at most once on a failure and
// shown once at the end. It is never released.
#ifndef STUB_UI_UI_H
#define STUB_UI_UI_H

#include "../platform/win32.h"
#include "resource_ids.h"

extern LPCSTR g_errorText;
extern const CHAR kVersionText[];

LPSTR LoadText(UINT id);
LPSTR FormatText(LPCSTR pattern, ...);
void ShowErrorBox(LPCSTR text);
INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
