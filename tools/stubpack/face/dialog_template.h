// A dialog resource in the standard DLGTEMPLATE form (not DLGTEMPLATEEX), read into plain fields
// and written back: the header (style, extended style, item count, position and size in dialog
// units), menu, class and title, the font when DS_SETFONT is set, then each item 32-bit aligned
// (style, extended style, position, size, id, class, title, and no creation data). A menu, class
// or title is either a UTF-16 string or 0xFFFF and an ordinal; an empty menu or class is one 0.
#ifndef STUBPACK_DIALOG_TEMPLATE_H
#define STUBPACK_DIALOG_TEMPLATE_H

#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

struct DialogName {
    bool isOrdinal = false;
    uint16_t ordinal = 0;
    std::u16string text;
};

struct DialogItem {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    DialogName windowClass;
    DialogName title;
};

struct DialogTemplate {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    DialogName menu;
    DialogName windowClass;
    std::u16string title;
    uint16_t pointSize = 0; // with typeface, when style has DS_SETFONT
    std::u16string typeface;
    std::vector<DialogItem> items;
};

constexpr uint16_t kStaticClassOrdinal = 0x0082;

// PeError when the bytes are not a standard dialog template (an extended one included), are cut
// off, or an item carries creation data.
DialogTemplate ParseDialog(const std::vector<uint8_t> &data);

// The bytes for `dialog`, as windres lays them out: parsing a template and writing it back gives
// the same bytes.
std::vector<uint8_t> BuildDialog(const DialogTemplate &dialog);

} // namespace stubpack

#endif
