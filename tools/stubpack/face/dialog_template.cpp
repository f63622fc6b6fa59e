#include "dialog_template.h"

#include "bytes.h"
#include "errors.h"

namespace stubpack {

namespace {

constexpr uint32_t kDsSetFont = 0x40;

class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t> &d) : d_(d) {}

    uint16_t Word()
    {
        Need(2);
        const uint16_t v = Le16(d_, at_);
        at_ += 2;
        return v;
    }
    uint32_t Dword()
    {
        const uint32_t lo = Word();
        return lo | uint32_t(Word()) << 16;
    }
    std::u16string String()
    {
        std::u16string s;
        for (char16_t c; (c = char16_t(Word())) != 0;)
            s += c;
        return s;
    }
    DialogName Name()
    {
        DialogName n;
        Need(2);
        if (Le16(d_, at_) == 0xffff) {
            at_ += 2;
            n.isOrdinal = true;
            n.ordinal = Word();
        } else {
            n.text = String();
        }
        return n;
    }
    void Align() { at_ = size_t(AlignUp(at_, 4)); }

private:
    void Need(size_t n) const
    {
        if (!Fits(d_, at_, n))
            throw PeError("the dialog template is cut off (damaged)");
    }
    const std::vector<uint8_t> &d_;
    size_t at_ = 0;
};

void PutWord(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutDword(std::vector<uint8_t> &out, uint32_t v)
{
    PutWord(out, uint16_t(v));
    PutWord(out, uint16_t(v >> 16));
}

void PutString(std::vector<uint8_t> &out, const std::u16string &s)
{
    for (char16_t c : s)
        PutWord(out, c);
    PutWord(out, 0);
}

void PutName(std::vector<uint8_t> &out, const DialogName &n)
{
    if (n.isOrdinal) {
        PutWord(out, 0xffff);
        PutWord(out, n.ordinal);
    } else {
        PutString(out, n.text);
    }
}

} // namespace

DialogTemplate ParseDialog(const std::vector<uint8_t> &data)
{
    if (data.size() >= 4 && Le16(data, 0) == 1 && Le16(data, 2) == 0xffff)
        throw PeError(
            "the dialog is an extended template (DIALOGEX), which stubpack does not rewrite");
    Cursor c(data);
    DialogTemplate d;
    d.style = c.Dword();
    d.exStyle = c.Dword();
    const uint16_t count = c.Word();
    d.x = int16_t(c.Word());
    d.y = int16_t(c.Word());
    d.cx = int16_t(c.Word());
    d.cy = int16_t(c.Word());
    d.menu = c.Name();
    d.windowClass = c.Name();
    d.title = c.String();
    if (d.style & kDsSetFont) {
        d.pointSize = c.Word();
        d.typeface = c.String();
    }
    for (uint16_t i = 0; i < count; ++i) {
        c.Align();
        DialogItem item;
        item.style = c.Dword();
        item.exStyle = c.Dword();
        item.x = int16_t(c.Word());
        item.y = int16_t(c.Word());
        item.cx = int16_t(c.Word());
        item.cy = int16_t(c.Word());
        item.id = c.Word();
        item.windowClass = c.Name();
        item.title = c.Name();
        // Whether the size word counts itself is told two ways; no template of ours has any.
        if (c.Word() != 0)
            throw PeError("a dialog item carries creation data, which stubpack does not rewrite");
        d.items.push_back(std::move(item));
    }
    return d;
}

std::vector<uint8_t> BuildDialog(const DialogTemplate &d)
{
    std::vector<uint8_t> out;
    PutDword(out, d.style);
    PutDword(out, d.exStyle);
    PutWord(out, uint16_t(d.items.size()));
    for (int16_t v : {d.x, d.y, d.cx, d.cy})
        PutWord(out, uint16_t(v));
    PutName(out, d.menu);
    PutName(out, d.windowClass);
    PutString(out, d.title);
    if (d.style & kDsSetFont) {
        PutWord(out, d.pointSize);
        PutString(out, d.typeface);
    }
    for (const DialogItem &item : d.items) {
        out.resize(size_t(AlignUp(out.size(), 4)), 0);
        PutDword(out, item.style);
        PutDword(out, item.exStyle);
        for (int16_t v : {item.x, item.y, item.cx, item.cy})
            PutWord(out, uint16_t(v));
        PutWord(out, item.id);
        PutName(out, item.windowClass);
        PutName(out, item.title);
        PutWord(out, 0); // no creation data
    }
    return out;
}

} // namespace stubpack
