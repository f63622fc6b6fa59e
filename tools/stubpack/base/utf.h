// UTF-8 (what the command line and the text files hold) to and from UTF-16 (what resources hold).
#ifndef STUBPACK_UTF_H
#define STUBPACK_UTF_H

#include <optional>
#include <string>

namespace stubpack {

// nullopt when `s` is not UTF-8: a bad or overlong sequence, a surrogate, a value above U+10FFFF.
std::optional<std::u16string> Utf8ToUtf16(const std::string &s);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string &s);

} // namespace stubpack

#endif
