// The version block (RT_VERSION 1, language 1033): what Explorer's Details page and the tools that
// judge a download by its publisher read.
//
// A VS_VERSIONINFO tree of nodes, each 32-bit aligned: length, value length, type (0 binary, 1
// text), a UTF-16 key, then the value and the child nodes. The root "VS_VERSION_INFO" holds the
// fixed part (VS_FIXEDFILEINFO: file and product version as four 16-bit numbers, flags, OS, type),
// a "StringFileInfo" with one table "040904B0" (US English, Unicode) of key/value strings, and a
// "VarFileInfo" whose "Translation" names that same language and code page.
#ifndef STUBPACK_VERSION_RESOURCE_H
#define STUBPACK_VERSION_RESOURCE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stubpack {

// The string keys a version block may carry, in the order they are written.
const std::vector<std::string> &VersionKeys();

struct VersionInfo {
    std::vector<std::pair<std::string, std::string>>
        strings;                           // key, UTF-8 value; VersionKeys() order
    std::array<uint16_t, 4> fileVersion{}; // the fixed part's
    std::array<uint16_t, 4> productVersion{};
    uint32_t fileFlags =
        0; // VS_FF_PRIVATEBUILD and VS_FF_SPECIALBUILD where those strings are given
};

// KEY=VALUE items (one per --version-info) into a version block's contents. FileVersion and
// ProductVersion made of digits and dots must be one to four numbers of 0..65535 and then also
// give the fixed part's version; any other text stays a string only (`notes` then says that the
// fixed version stays 0, as it does when neither key is given). ResourceInputError for an item
// without "=", an unknown or repeated key, an empty value, a bad number or a value that is not
// UTF-8.
VersionInfo ParseVersionInfo(const std::vector<std::string> &items,
                             std::vector<std::string> *notes);

// The RT_VERSION resource for `info`.
std::vector<uint8_t> BuildVersionResource(const VersionInfo &info);

// The strings of the first string table and the fixed versions of an RT_VERSION resource, for
// --inspect (the strings as UTF-8); nullopt when it is damaged.
std::optional<VersionInfo> ReadVersionResource(const std::vector<uint8_t> &data);

// "1.2.3.4".
std::string VersionText(const std::array<uint16_t, 4> &v);

} // namespace stubpack

#endif
