#include "version_resource.h"

#include "bytes.h"
#include "errors.h"
#include "utf.h"

#include <algorithm>

namespace stubpack {

namespace {

constexpr uint32_t kFixedSignature = 0xfeef04bd;
constexpr uint32_t kFixedStrucVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3f;    // VS_FFI_FILEFLAGSMASK
constexpr uint32_t kFlagPrivateBuild = 0x08; // VS_FF_PRIVATEBUILD
constexpr uint32_t kFlagSpecialBuild = 0x20; // VS_FF_SPECIALBUILD
constexpr uint32_t kOsWindows32 = 0x4;       // VOS__WINDOWS32: from Windows 95 and NT 4 on
constexpr uint32_t kTypeApp = 0x1;           // VFT_APP
constexpr size_t kFixedSize = 52;
constexpr size_t kNodeHeaderSize = 6;
const char16_t kStringTable[] = u"040904B0";  // US English, UTF-16
constexpr uint32_t kTranslation = 0x04b00409; // language 0x0409, code page 1200

// "1", "1.2", ... "1.2.3.4": nullopt unless one to four numbers of 0..65535.
std::optional<std::array<uint16_t, 4>> ParseFourNumbers(const std::string &s)
{
    std::array<uint16_t, 4> v{};
    size_t part = 0, digits = 0;
    uint32_t n = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            if (digits == 0 || part == 4)
                return std::nullopt;
            v[part++] = uint16_t(n);
            n = 0;
            digits = 0;
        } else {
            n = n * 10 + uint32_t(s[i] - '0');
            if (++digits > 5 || n > 65535)
                return std::nullopt;
        }
    }
    return v;
}

bool DigitsAndDots(const std::string &s)
{
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// One node of the tree, written depth first, each 32-bit aligned.
struct Node {
    std::u16string key;
    uint16_t type = 1;
    uint16_t valueLength = 0; // bytes for binary values, characters for text
    std::vector<uint8_t> value;
    std::vector<Node> children;
};

void Align4(std::vector<uint8_t> &out)
{
    out.resize(AlignUp(out.size(), 4), 0);
}

void Write(std::vector<uint8_t> &out, const Node &n)
{
    Align4(out);
    const size_t start = out.size();
    out.resize(start + kNodeHeaderSize);
    for (char16_t c : n.key + u'\0') {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    Align4(out);
    out.insert(out.end(), n.value.begin(), n.value.end());
    for (const Node &c : n.children)
        Write(out, c);
    Put16(out, start, uint16_t(out.size() - start));
    Put16(out, start + 2, n.valueLength);
    Put16(out, start + 4, n.type);
}

Node Text(const std::u16string &key, const std::u16string &value)
{
    Node n;
    n.key = key;
    n.valueLength = uint16_t(value.size() + 1);
    for (char16_t c : value + u'\0') {
        n.value.push_back(uint8_t(c));
        n.value.push_back(uint8_t(c >> 8));
    }
    return n;
}

std::u16string Ascii(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

// A node read back; `end` is where its bytes end (its length from its start).
struct ReadNode {
    std::u16string key;
    size_t valueAt = 0;
    uint16_t valueLength = 0;
    uint16_t type = 0;
    size_t childrenAt = 0;
    size_t end = 0;
};

std::optional<ReadNode> ReadAt(const std::vector<uint8_t> &d, size_t at, size_t limit)
{
    if (at + kNodeHeaderSize > limit)
        return std::nullopt;
    ReadNode n;
    const uint16_t length = Le16(d, at);
    n.valueLength = Le16(d, at + 2);
    n.type = Le16(d, at + 4);
    if (length < kNodeHeaderSize || at + length > limit)
        return std::nullopt;
    n.end = at + length;
    size_t p = at + kNodeHeaderSize;
    for (;;) {
        if (p + 2 > n.end)
            return std::nullopt;
        const char16_t c = char16_t(Le16(d, p));
        p += 2;
        if (c == 0)
            break;
        n.key += c;
    }
    n.valueAt = size_t(AlignUp(p, 4));
    const size_t valueBytes = n.type == 1 ? size_t(n.valueLength) * 2 : n.valueLength;
    if (n.valueAt + valueBytes > n.end)
        return std::nullopt;
    n.childrenAt = size_t(AlignUp(n.valueAt + valueBytes, 4));
    return n;
}

std::vector<ReadNode> Children(const std::vector<uint8_t> &d, const ReadNode &parent)
{
    std::vector<ReadNode> out;
    for (size_t at = parent.childrenAt; at < parent.end;) {
        const std::optional<ReadNode> c = ReadAt(d, at, parent.end);
        if (!c)
            break;
        out.push_back(*c);
        at = size_t(AlignUp(c->end, 4));
    }
    return out;
}

} // namespace

const std::vector<std::string> &VersionKeys()
{
    static const std::vector<std::string> keys = {
        "CompanyName",    "FileDescription", "FileVersion",      "InternalName",
        "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName",
        "ProductVersion", "Comments",        "PrivateBuild",     "SpecialBuild"};
    return keys;
}

std::string VersionText(const std::array<uint16_t, 4> &v)
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

VersionInfo ParseVersionInfo(const std::vector<std::string> &items, std::vector<std::string> *notes)
{
    const std::vector<std::string> &keys = VersionKeys();
    std::vector<std::optional<std::string>> given(keys.size());
    for (const std::string &item : items) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            throw ResourceInputError("'" + item + "' is not KEY=VALUE");
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        const auto k = std::find(keys.begin(), keys.end(), key);
        if (k == keys.end()) {
            std::string list;
            for (const std::string &name : keys)
                list += (list.empty() ? "" : ", ") + name;
            throw ResourceInputError("unknown key '" + key + "' (the keys: " + list + ")");
        }
        std::optional<std::string> &slot = given[size_t(k - keys.begin())];
        if (slot)
            throw ResourceInputError(key + " is given twice");
        if (value.empty())
            throw ResourceInputError(key + " has an empty value");
        if (!Utf8ToUtf16(value))
            throw ResourceInputError(key + "'s value is not UTF-8");
        if (value.size() > 1024)
            throw ResourceInputError(key + "'s value is longer than 1024 bytes");
        slot = value;
    }
    VersionInfo info;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!given[i])
            continue;
        const std::string &key = keys[i], &value = *given[i];
        info.strings.emplace_back(key, value);
        if (key == "FileVersion" || key == "ProductVersion") {
            std::array<uint16_t, 4> &fixed = key == "FileVersion" ? info.fileVersion
                                                                  : info.productVersion;
            if (DigitsAndDots(value)) {
                const auto v = ParseFourNumbers(value);
                if (!v)
                    throw ResourceInputError(key + " '" + value +
                                             "' is not one to four numbers of "
                                             "0 to 65535 separated by dots");
                fixed = *v;
            } else if (notes) {
                notes->push_back(key + " '" + value +
                                 "' is not one to four numbers, so the fixed " +
                                 (key == "FileVersion" ? "file" : "product") +
                                 " version (which Explorer shows) stays 0.0.0.0");
            }
        }
        if (key == "PrivateBuild")
            info.fileFlags |= kFlagPrivateBuild;
        if (key == "SpecialBuild")
            info.fileFlags |= kFlagSpecialBuild;
    }
    const size_t file = size_t(std::find(keys.begin(), keys.end(), "FileVersion") - keys.begin());
    const size_t product =
        size_t(std::find(keys.begin(), keys.end(), "ProductVersion") - keys.begin());
    if (notes && !given[file] && !given[product])
        notes->push_back(
            "the version block has neither FileVersion nor ProductVersion, so Explorer "
            "shows the setup's file version as 0.0.0.0: give --version-info "
            "FileVersion=1.2.3 (and ProductVersion)");
    return info;
}

std::vector<uint8_t> BuildVersionResource(const VersionInfo &info)
{
    Node root;
    root.key = u"VS_VERSION_INFO";
    root.type = 0;
    root.valueLength = kFixedSize;
    root.value.assign(kFixedSize, 0);
    const uint32_t fixed[13] = {kFixedSignature,
                                kFixedStrucVersion,
                                uint32_t(info.fileVersion[0]) << 16 | info.fileVersion[1],
                                uint32_t(info.fileVersion[2]) << 16 | info.fileVersion[3],
                                uint32_t(info.productVersion[0]) << 16 | info.productVersion[1],
                                uint32_t(info.productVersion[2]) << 16 | info.productVersion[3],
                                kFileFlagsMask,
                                info.fileFlags,
                                kOsWindows32,
                                kTypeApp,
                                0,
                                0,
                                0};
    for (size_t i = 0; i < 13; ++i)
        Put32(root.value, i * 4, fixed[i]);

    Node table;
    table.key = kStringTable;
    for (const auto &[key, value] : info.strings)
        table.children.push_back(Text(Ascii(key), *Utf8ToUtf16(value)));
    Node strings;
    strings.key = u"StringFileInfo";
    strings.children.push_back(std::move(table));

    Node translation;
    translation.key = u"Translation";
    translation.type = 0;
    translation.valueLength = 4;
    translation.value.assign(4, 0);
    Put32(translation.value, 0, kTranslation);
    Node vars;
    vars.key = u"VarFileInfo";
    vars.children.push_back(std::move(translation));

    root.children.push_back(std::move(strings));
    root.children.push_back(std::move(vars));
    std::vector<uint8_t> out;
    Write(out, root);
    return out;
}

std::optional<VersionInfo> ReadVersionResource(const std::vector<uint8_t> &d)
{
    const std::optional<ReadNode> root = ReadAt(d, 0, d.size());
    if (!root || root->key != u"VS_VERSION_INFO" || root->valueLength < kFixedSize ||
        Le32(d, root->valueAt) != kFixedSignature)
        return std::nullopt;
    VersionInfo info;
    const size_t f = root->valueAt;
    auto four = [&](size_t at) {
        return std::array<uint16_t, 4>{uint16_t(Le32(d, at) >> 16), uint16_t(Le32(d, at)),
                                       uint16_t(Le32(d, at + 4) >> 16), uint16_t(Le32(d, at + 4))};
    };
    info.fileVersion = four(f + 8);
    info.productVersion = four(f + 16);
    info.fileFlags = Le32(d, f + 28);
    for (const ReadNode &block : Children(d, *root)) {
        if (block.key != u"StringFileInfo")
            continue;
        const std::vector<ReadNode> tables = Children(d, block);
        if (tables.empty())
            break;
        for (const ReadNode &s : Children(d, tables[0])) {
            std::u16string value;
            for (size_t i = 0; i < s.valueLength && s.valueAt + 2 * i + 2 <= s.end; ++i) {
                const char16_t c = char16_t(Le16(d, s.valueAt + 2 * i));
                if (c == 0)
                    break;
                value += c;
            }
            info.strings.emplace_back(Utf16ToUtf8(s.key), Utf16ToUtf8(value));
        }
        break;
    }
    return info;
}

} // namespace stubpack
