// The ANSI code page of each language, and the characters each code page holds: the stub reads
// its texts through the ANSI calls, which convert them to the system's code page, so a text shows
// as written only where that code page holds every character of it (elsewhere a character turns
// into '?' or a look-alike). Both come from one table (code_pages.inc), made from Windows' own
// answers, so that the Linux and the Windows stubpack judge a text alike.
#ifndef STUBPACK_CODE_PAGE_H
#define STUBPACK_CODE_PAGE_H

#include <cstdint>
#include <optional>
#include <string>

namespace stubpack {

// The ANSI code page Windows gives the language: the ID's own entry, else that of its primary
// language's default sublanguage. 0: the language has none (Unicode only, such as hi-IN);
// nullopt: not in the table.
std::optional<uint16_t> AnsiCodePage(uint16_t language);

// Whether code page `codePage` (one of the table's; 0 holds ASCII only) holds `c` exactly: it
// converts there without the default character and without a best-fit look-alike, and back.
// Nothing beyond the BMP: no ANSI code page holds it.
bool CodePageHolds(uint16_t codePage, char32_t c);

// The first character of `text` (UTF-16) that the code page does not hold, as its index; npos
// when it holds them all. A surrogate pair is one character, at its first unit.
size_t FirstNotHeld(uint16_t codePage, const std::u16string &text);

// Code pages whose dialogs need another font than MS Sans Serif, which has no glyphs for them:
// the double-byte ones of Chinese, Japanese and Korean and Vietnamese's.
bool NeedsShellFont(uint16_t codePage);

} // namespace stubpack

#endif
