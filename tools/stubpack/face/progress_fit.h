// How many lines a text takes in the progress window's static text control (SS_CENTER: broken at
// spaces and line feeds, a word wider than the line not broken but cut off), worked out on the
// host without the font. Character widths are those of the dialog font as Wine 8 draws it (MS
// Sans Serif 8 pt, with Wine's own bitmap font or, without it, DejaVu Sans: the wider of the two
// for each character, measured with `faceread widths` of tests/wine/programs), a tenth more for
// fonts that set wider still; a character outside Latin-1 counts as wide as the widest letter, an
// East Asian wide one as two base units and a line break opportunity of its own. A line is 8
// dialog units high.
#ifndef STUBPACK_PROGRESS_FIT_H
#define STUBPACK_PROGRESS_FIT_H

#include <cstdint>
#include <string>

namespace stubpack {

constexpr int kDialogUnitsPerLine = 8;

// The dialog font: the template's MS Sans Serif, or MS Shell Dlg, which Windows maps to a font of
// the user's language (a translation whose code page MS Sans Serif has no glyphs for gets it).
enum class DialogFont { MsSansSerif, MsShellDlg };

struct TextFit {
    unsigned lines = 0;
    // The first word wider than a line, which the control would cut off; empty when none is.
    std::u16string tooWide;
};

// The lines `text` takes in a control `width` dialog units wide.
TextFit FitText(const std::u16string &text, unsigned width,
                DialogFont font = DialogFont::MsSansSerif);

// The dialog units a window title takes in its caption, for a window in `font`. Windows draws it
// in the caption font of the system and theme, not the dialog's (MS Sans Serif or Tahoma bold
// 8 pt up to Windows 2000 and in XP's classic look, Trebuchet MS bold 10 pt in XP's, Segoe UI
// 9 pt from Vista on; Wine's is Tahoma bold 8 pt, and in a CJK locale the Japanese font). The
// estimate: Wine's widths, measured as the progress text's are (faceread widths), a fifth more
// for the wider ones of Windows, in dialog units of the narrowest base unit (6 pixels). The
// caption keeps kCaptionMargin of the window's width for its edges.
unsigned TitleWidth(const std::u16string &title, DialogFont font = DialogFont::MsSansSerif);
constexpr unsigned kCaptionMargin = 6;

} // namespace stubpack

#endif
