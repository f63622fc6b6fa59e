#include "pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace stubpack {

namespace {

constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint16_t kFileExecutableImage = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint32_t kScnInitializedData = 0x00000040;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kResourceDirectorySize = 16;
constexpr size_t kResourceEntrySize = 8;
constexpr size_t kResourceDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000u;
// Deeper trees than this are damaged or hostile; real ones have three levels.
constexpr int kMaxResourceDepth = 8;

uint16_t Le16(const std::vector<uint8_t> &f, size_t at)
{
    return uint16_t(f[at] | f[at + 1] << 8);
}

uint32_t Le32(const std::vector<uint8_t> &f, size_t at)
{
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

void Put16(std::vector<uint8_t> &f, size_t at, uint16_t v)
{
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

void Put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool Fits(const std::vector<uint8_t> &f, uint64_t at, uint64_t size)
{
    return at <= f.size() && size <= f.size() - at;
}

uint64_t AlignUp(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

bool IsPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

const char *DirectoryName(int i)
{
    static const char *names[] = {"export",        "import",     "resource",     "exception",
                                  "certificate",   "base reloc", "debug",        "architecture",
                                  "global ptr",    "TLS",        "load config",  "bound import",
                                  "IAT",           "delay import", "CLR",        "reserved"};
    return i >= 0 && i < 16 ? names[i] : "unknown";
}

} // namespace

const Section *PeHeaders::SectionAt(uint32_t rva) const
{
    for (const Section &s : sections) {
        const uint32_t extent = std::max(s.virtualSize, s.sizeOfRawData);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent)
            return &s;
    }
    return nullptr;
}

std::optional<size_t> PeHeaders::FileOffset(uint32_t rva, uint32_t size) const
{
    const Section *s = SectionAt(rva);
    if (!s)
        return std::nullopt;
    const uint64_t within = rva - s->virtualAddress;
    if (within + size > s->sizeOfRawData)
        return std::nullopt;
    return size_t(s->pointerToRawData + within);
}

PeHeaders ParsePeHeaders(const std::vector<uint8_t> &f)
{
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z')
        throw PeError("no \"MZ\" signature: not a Windows executable");
    PeHeaders h;
    h.peOffset = Le32(f, 0x3c);
    if (!Fits(f, h.peOffset, 24) || std::memcmp(&f[h.peOffset], "PE\0\0", 4) != 0)
        throw PeError("no \"PE\\0\\0\" header at the offset the DOS header gives (" +
                      Hex(h.peOffset) + "): not a Windows executable");
    const size_t coff = h.peOffset + 4;
    h.machine = Le16(f, coff);
    const uint16_t sectionCount = Le16(f, coff + 2);
    h.pointerToSymbolTable = Le32(f, coff + 8);
    const uint16_t optionalSize = Le16(f, coff + 16);
    h.characteristics = Le16(f, coff + 18);
    h.optionalHeaderOffset = coff + 20;
    const size_t opt = h.optionalHeaderOffset;
    if (optionalSize < 2 || !Fits(f, opt, optionalSize))
        throw PeError("the optional header is missing or cut off");
    const uint16_t magic = Le16(f, opt);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        throw PeError("the optional header's magic " + Hex(magic) + " is neither PE32 nor PE32+");
    h.pe32Plus = magic == kMagicPe32Plus;
    const size_t fixedSize = h.pe32Plus ? 112 : 96;
    if (optionalSize < fixedSize)
        throw PeError("the optional header is shorter than its fixed fields");
    h.sizeOfInitializedData = Le32(f, opt + 8);
    h.sectionAlignment = Le32(f, opt + 32);
    h.fileAlignment = Le32(f, opt + 36);
    h.sizeOfImage = Le32(f, opt + 56);
    h.sizeOfHeaders = Le32(f, opt + 60);
    h.checkSumOffset = opt + 64;
    h.checkSum = Le32(f, opt + 64);
    h.subsystem = Le16(f, opt + 68);
    const uint32_t dirCount = Le32(f, opt + (h.pe32Plus ? 108 : 92));
    h.dataDirectoryOffset = opt + fixedSize;
    if (dirCount > 16 || fixedSize + uint64_t(dirCount) * 8 > optionalSize)
        throw PeError("the data directory count " + std::to_string(dirCount) +
                      " does not fit the optional header");
    for (uint32_t i = 0; i < dirCount; ++i)
        h.directories.push_back({Le32(f, h.dataDirectoryOffset + i * 8),
                                 Le32(f, h.dataDirectoryOffset + i * 8 + 4)});
    if (!IsPowerOfTwo(h.fileAlignment) || !IsPowerOfTwo(h.sectionAlignment) ||
        h.sectionAlignment < h.fileAlignment)
        throw PeError("the file or section alignment is not a power of two, or the section "
                      "alignment is below the file alignment");

    const size_t table = opt + optionalSize;
    if (!Fits(f, table, uint64_t(sectionCount) * kSectionHeaderSize))
        throw PeError("the section table is cut off");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t at = table + size_t(i) * kSectionHeaderSize;
        Section s;
        const char *name = reinterpret_cast<const char *>(&f[at]);
        s.name.assign(name, strnlen(name, 8));
        s.virtualSize = Le32(f, at + 8);
        s.virtualAddress = Le32(f, at + 12);
        s.sizeOfRawData = Le32(f, at + 16);
        s.pointerToRawData = Le32(f, at + 20);
        s.characteristics = Le32(f, at + 36);
        s.headerOffset = at;
        if (s.sizeOfRawData != 0 && !Fits(f, s.pointerToRawData, s.sizeOfRawData))
            throw PeError("section " + s.name + "'s raw data lies beyond the end of the file");
        h.sections.push_back(s);
    }
    return h;
}

std::string WhyNotAWindowsProgram(const std::vector<uint8_t> &file)
{
    PeHeaders h;
    try {
        h = ParsePeHeaders(file);
    } catch (const PeError &e) {
        return e.what();
    }
    if (!(h.characteristics & kFileExecutableImage))
        return "its PE header is not marked as an executable image (an object file?)";
    if (h.characteristics & kFileDll)
        return "it is a DLL, not a program the stub can start";
    return {};
}

std::string ResourceName::ToString() const
{
    if (!isString)
        return std::to_string(id);
    std::string s = "\"";
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            s += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            s += buf;
        }
    }
    return s + "\"";
}

namespace {

class ResourceReader {
public:
    ResourceReader(const std::vector<uint8_t> &f, const PeHeaders &h, size_t base, size_t limit)
        : f_(f), h_(h), base_(base), limit_(limit)
    {
    }

    void ReadDirectory(uint32_t offset, ResourceNode &node, int depth)
    {
        if (depth > kMaxResourceDepth)
            throw PeError("the resource tree is deeper than " + std::to_string(kMaxResourceDepth) +
                          " levels (damaged)");
        if (!visited_.insert(offset).second)
            throw PeError("the resource tree refers to the directory at " + Hex(offset) +
                          " twice (damaged)");
        Need(offset, kResourceDirectorySize, "a resource directory");
        const size_t at = base_ + offset;
        node.isData = false;
        node.characteristics = Le32(f_, at);
        node.timeDateStamp = Le32(f_, at + 4);
        node.majorVersion = Le16(f_, at + 8);
        node.minorVersion = Le16(f_, at + 10);
        const size_t count = size_t(Le16(f_, at + 12)) + Le16(f_, at + 14);
        Need(offset + kResourceDirectorySize, count * kResourceEntrySize, "resource entries");
        node.children.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const size_t e = at + kResourceDirectorySize + i * kResourceEntrySize;
            ResourceNode &child = node.children[i];
            const uint32_t name = Le32(f_, e);
            const uint32_t target = Le32(f_, e + 4);
            if (name & kHighBit)
                child.name = ResourceName::Named(ReadString(name & ~kHighBit));
            else
                child.name = ResourceName::Id(uint16_t(name));
            if (target & kHighBit)
                ReadDirectory(target & ~kHighBit, child, depth + 1);
            else
                ReadData(target, child);
        }
    }

private:
    void Need(uint64_t offset, uint64_t size, const char *what) const
    {
        if (offset > limit_ || size > limit_ - offset)
            throw PeError(std::string(what) + " at " + Hex(uint32_t(offset)) +
                          " lies outside the resource section (damaged)");
    }

    std::u16string ReadString(uint32_t offset) const
    {
        Need(offset, 2, "a resource name");
        const uint16_t length = Le16(f_, base_ + offset);
        Need(offset + 2, uint64_t(length) * 2, "a resource name");
        std::u16string s(length, u'\0');
        for (uint16_t i = 0; i < length; ++i)
            s[i] = char16_t(Le16(f_, base_ + offset + 2 + size_t(i) * 2));
        return s;
    }

    void ReadData(uint32_t offset, ResourceNode &node) const
    {
        Need(offset, kResourceDataEntrySize, "a resource data entry");
        const size_t at = base_ + offset;
        node.isData = true;
        const uint32_t rva = Le32(f_, at);
        const uint32_t size = Le32(f_, at + 4);
        node.codePage = Le32(f_, at + 8);
        node.reserved = Le32(f_, at + 12);
        const std::optional<size_t> where = h_.FileOffset(rva, size);
        if (!where)
            throw PeError("resource data at RVA " + Hex(rva) + " (" + std::to_string(size) +
                          " bytes) is not in the file (damaged)");
        node.data.assign(f_.begin() + long(*where), f_.begin() + long(*where + size));
    }

    const std::vector<uint8_t> &f_;
    const PeHeaders &h_;
    size_t base_;
    size_t limit_;
    std::set<uint32_t> visited_;
};

} // namespace

ResourceNode ReadResources(const std::vector<uint8_t> &file, const PeHeaders &h)
{
    const DataDirectory dir = h.Directory(kDirResource);
    if (dir.address == 0 || dir.size == 0)
        throw PeError("it has no resources");
    const Section *s = h.SectionAt(dir.address);
    if (!s)
        throw PeError("the resource directory's RVA " + Hex(dir.address) + " is in no section");
    const uint32_t within = dir.address - s->virtualAddress;
    if (within >= s->sizeOfRawData)
        throw PeError("the resource directory is not in the file");
    // Offsets in the tree are from the directory's start; anything in the same section is fair.
    ResourceReader reader(file, h, s->pointerToRawData + within, s->sizeOfRawData - within);
    ResourceNode root;
    reader.ReadDirectory(0, root, 0);
    return root;
}

namespace {

void Collect(const ResourceNode &node, std::vector<ResourceName> &path, std::vector<ResourceLeaf> &out)
{
    for (const ResourceNode &child : node.children) {
        path.push_back(child.name);
        if (child.isData)
            out.push_back({path, &child});
        else
            Collect(child, path, out);
        path.pop_back();
    }
}

ResourceNode *Child(ResourceNode &node, uint16_t id)
{
    if (node.isData)
        return nullptr;
    for (ResourceNode &c : node.children)
        if (!c.name.isString && c.name.id == id)
            return &c;
    return nullptr;
}

} // namespace

std::vector<ResourceLeaf> ListResources(const ResourceNode &root)
{
    std::vector<ResourceLeaf> out;
    std::vector<ResourceName> path;
    Collect(root, path, out);
    return out;
}

ResourceNode *FindResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language)
{
    ResourceNode *t = Child(root, type);
    ResourceNode *n = t ? Child(*t, name) : nullptr;
    ResourceNode *l = n ? Child(*n, language) : nullptr;
    return l && l->isData ? l : nullptr;
}

const ResourceNode *FindResource(const ResourceNode &root, uint16_t type, uint16_t name,
                                 uint16_t language)
{
    return FindResource(const_cast<ResourceNode &>(root), type, name, language);
}

namespace {

// Depth first, in the file's entry order: the order windres and GNU ld lay a tree out in.
void Walk(const ResourceNode &d, std::vector<const ResourceNode *> &dirs,
          std::vector<const ResourceNode *> &leaves, std::vector<const ResourceNode *> &named)
{
    dirs.push_back(&d);
    for (const ResourceNode &c : d.children) {
        if (c.name.isString)
            named.push_back(&c);
        if (c.isData)
            leaves.push_back(&c);
        else
            Walk(c, dirs, leaves, named);
    }
}

} // namespace

std::vector<uint8_t> BuildResourceSection(const ResourceNode &root, uint32_t sectionRva)
{
    // Pass 1: place the directories, the names, the data entry records, then the data, as GNU ld
    // does, so that a template rewritten with its own payload comes out as it went in.
    std::vector<const ResourceNode *> dirs;
    std::vector<const ResourceNode *> leaves;
    std::vector<const ResourceNode *> named;
    Walk(root, dirs, leaves, named);
    auto indexOf = [](const std::vector<const ResourceNode *> &v, const ResourceNode *n) {
        return size_t(std::find(v.begin(), v.end(), n) - v.begin());
    };

    uint64_t pos = 0;
    std::vector<uint64_t> dirAt, leafAt, nameAt, dataAt;
    for (const ResourceNode *d : dirs) {
        dirAt.push_back(pos);
        pos += kResourceDirectorySize + d->children.size() * kResourceEntrySize;
    }
    for (const ResourceNode *n : named) {
        nameAt.push_back(pos);
        pos += 2 + 2 * uint64_t(n->name.text.size());
    }
    pos = AlignUp(pos, 8);
    for (size_t i = 0; i < leaves.size(); ++i) {
        leafAt.push_back(pos);
        pos += kResourceDataEntrySize;
    }
    for (const ResourceNode *l : leaves) {
        pos = AlignUp(pos, 8);
        dataAt.push_back(pos);
        pos += l->data.size();
    }
    pos = AlignUp(pos, 8);
    if (pos + sectionRva > UINT32_MAX)
        throw PeError("the resources would not fit a 32-bit image");

    // Pass 2: write.
    std::vector<uint8_t> out(size_t(pos), 0);
    for (size_t i = 0; i < dirs.size(); ++i) {
        const ResourceNode *d = dirs[i];
        const size_t at = size_t(dirAt[i]);
        Put32(out, at, d->characteristics);
        Put32(out, at + 4, d->timeDateStamp);
        Put16(out, at + 8, d->majorVersion);
        Put16(out, at + 10, d->minorVersion);
        const auto namedCount = std::count_if(d->children.begin(), d->children.end(),
                                              [](const ResourceNode &c) { return c.name.isString; });
        Put16(out, at + 12, uint16_t(namedCount));
        Put16(out, at + 14, uint16_t(d->children.size() - size_t(namedCount)));
        for (size_t j = 0; j < d->children.size(); ++j) {
            const ResourceNode &c = d->children[j];
            const size_t e = at + kResourceDirectorySize + j * kResourceEntrySize;
            Put32(out, e, c.name.isString ? kHighBit | uint32_t(nameAt[indexOf(named, &c)])
                                          : c.name.id);
            Put32(out, e + 4, c.isData ? uint32_t(leafAt[indexOf(leaves, &c)])
                                       : kHighBit | uint32_t(dirAt[indexOf(dirs, &c)]));
        }
    }
    for (size_t i = 0; i < named.size(); ++i) {
        const std::u16string &s = named[i]->name.text;
        Put16(out, size_t(nameAt[i]), uint16_t(s.size()));
        for (size_t j = 0; j < s.size(); ++j)
            Put16(out, size_t(nameAt[i]) + 2 + 2 * j, uint16_t(s[j]));
    }
    for (size_t i = 0; i < leaves.size(); ++i) {
        const ResourceNode *l = leaves[i];
        const size_t at = size_t(leafAt[i]);
        Put32(out, at, sectionRva + uint32_t(dataAt[i]));
        Put32(out, at + 4, uint32_t(l->data.size()));
        Put32(out, at + 8, l->codePage);
        Put32(out, at + 12, l->reserved);
        std::copy(l->data.begin(), l->data.end(), out.begin() + long(dataAt[i]));
    }
    return out;
}

uint32_t ComputePeChecksum(const uint8_t *data, size_t size, size_t checkSumOffset)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < size; i += 2) {
        if (i == checkSumOffset || i == checkSumOffset + 2)
            continue;
        uint32_t word = data[i];
        if (i + 1 < size)
            word |= uint32_t(data[i + 1]) << 8;
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return uint32_t(sum + size);
}

std::vector<uint8_t> ReplacePayload(const std::vector<uint8_t> &t, const std::vector<uint8_t> &payload,
                                    RewriteReport *report)
{
    const PeHeaders h = ParsePeHeaders(t);
    RewriteReport rep;

    // Which section holds the resources, and what comes after it.
    const DataDirectory resDir = h.Directory(kDirResource);
    if (resDir.address == 0)
        throw PeError("it has no resources, so no payload slot (RT_RCDATA 1, language 1033)");
    size_t r = h.sections.size();
    for (size_t i = 0; i < h.sections.size(); ++i)
        if (h.sections[i].virtualAddress == resDir.address)
            r = i;
    if (r == h.sections.size())
        throw PeError("the resource directory does not start a section of its own");
    const Section rsrc = h.sections[r];
    std::optional<size_t> relocIndex;
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const Section &s = h.sections[i];
        if (i == r || s.virtualAddress < rsrc.virtualAddress)
            continue;
        if (s.name != ".reloc" || relocIndex)
            throw PeError("section " + s.name + " follows the resource section " + rsrc.name +
                          "; only .reloc may follow it, so it can be moved");
        relocIndex = i;
    }
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const Section &s = h.sections[i];
        if (i == r || (relocIndex && i == *relocIndex) || s.sizeOfRawData == 0)
            continue;
        if (uint64_t(s.pointerToRawData) + s.sizeOfRawData > rsrc.pointerToRawData)
            throw PeError("section " + s.name + "'s raw data lies after the resource section's "
                          "in the file");
    }
    const uint64_t rsrcRawEnd = uint64_t(rsrc.pointerToRawData) + rsrc.sizeOfRawData;
    if (relocIndex) {
        const Section &rel = h.sections[*relocIndex];
        if (rel.sizeOfRawData != 0 && rel.pointerToRawData < rsrcRawEnd)
            throw PeError(".reloc's raw data lies before the resource section's end in the file");
    }
    // Nothing but the resource and relocation tables may live in the sections that change.
    for (size_t i = 0; i < h.directories.size(); ++i) {
        const DataDirectory d = h.directories[i];
        if (int(i) == kDirResource || int(i) == kDirSecurity || d.address == 0)
            continue;
        const Section *s = h.SectionAt(d.address);
        const bool inRsrc = s == &h.sections[r];
        const bool inReloc = relocIndex && s == &h.sections[*relocIndex];
        if (inRsrc || (inReloc && int(i) != kDirBaseReloc))
            throw PeError(std::string("the ") + DirectoryName(int(i)) +
                          " data directory points into section " + s->name +
                          ", which stubpack has to rebuild or move");
    }

    // The end of the image proper, the certificate table and anything else after it.
    uint64_t imageEnd = h.sizeOfHeaders;
    for (const Section &s : h.sections)
        if (s.sizeOfRawData != 0)
            imageEnd = std::max<uint64_t>(imageEnd, uint64_t(s.pointerToRawData) + s.sizeOfRawData);
    uint64_t contentEnd = t.size();
    const DataDirectory cert = h.Directory(kDirSecurity);
    if (cert.size != 0) {
        if (!Fits(t, cert.address, cert.size) || cert.address < imageEnd)
            throw PeError("the certificate table lies outside the file or overlaps the sections");
        if (AlignUp(uint64_t(cert.address) + cert.size, 8) < t.size())
            throw PeError("there are bytes after the certificate table (overlay); stubpack keeps "
                          "no overlay, since it could not stay where its reader expects it");
        rep.droppedCertificate = true;
        rep.certificateSize = cert.size;
        contentEnd = cert.address;
        // The table is 8-byte aligned; zero padding before it belongs to it.
        while (contentEnd > imageEnd && contentEnd + 8 > cert.address && t[contentEnd - 1] == 0)
            --contentEnd;
    }
    if (contentEnd > imageEnd) {
        std::string why = std::to_string(contentEnd - imageEnd) +
                          " bytes follow the last section (overlay)";
        if (h.pointerToSymbolTable != 0)
            why += ", a COFF symbol table among them (strip the template)";
        throw PeError(why + "; stubpack keeps no overlay, since it could not stay where its "
                            "reader expects it");
    }

    // The new resource section.
    ResourceNode root = ReadResources(t, h);
    ResourceNode *slot = FindResource(root, kRtRcData, 1, kLangEnUs);
    if (!slot)
        throw PeError("it has no payload slot (RT_RCDATA 1, language 1033)");
    rep.oldPayloadSize = uint32_t(slot->data.size());
    slot->data = payload;
    const std::vector<uint8_t> sec = BuildResourceSection(root, rsrc.virtualAddress);

    const uint64_t newRaw = AlignUp(sec.size(), h.fileAlignment);
    const uint64_t newVirtualEnd = AlignUp(uint64_t(rsrc.virtualAddress) + sec.size(),
                                           h.sectionAlignment);
    std::vector<uint8_t> out(t.begin(), t.begin() + long(rsrc.pointerToRawData));
    out.insert(out.end(), sec.begin(), sec.end());
    out.resize(size_t(rsrc.pointerToRawData + newRaw), 0);

    uint64_t imageVirtualEnd = newVirtualEnd;
    std::vector<Section> changed{rsrc};
    changed[0].virtualSize = uint32_t(sec.size());
    changed[0].sizeOfRawData = uint32_t(newRaw);
    std::vector<DataDirectory> dirs = h.directories;
    dirs[kDirResource] = {rsrc.virtualAddress, uint32_t(sec.size())};
    if (relocIndex) {
        Section rel = h.sections[*relocIndex];
        const uint32_t oldVa = rel.virtualAddress;
        rel.virtualAddress = uint32_t(newVirtualEnd);
        rep.movedReloc = rel.virtualAddress != oldVa;
        if (rel.sizeOfRawData != 0) {
            const uint32_t oldPtr = rel.pointerToRawData;
            rel.pointerToRawData = uint32_t(out.size());
            out.insert(out.end(), t.begin() + long(oldPtr), t.begin() + long(oldPtr + rel.sizeOfRawData));
        }
        if (size_t(kDirBaseReloc) < dirs.size() && dirs[kDirBaseReloc].address != 0 &&
            h.SectionAt(dirs[kDirBaseReloc].address) == &h.sections[*relocIndex])
            dirs[kDirBaseReloc].address += rel.virtualAddress - oldVa;
        imageVirtualEnd = AlignUp(uint64_t(rel.virtualAddress) + std::max(rel.virtualSize, rel.sizeOfRawData),
                                  h.sectionAlignment);
        changed.push_back(rel);
    }
    if (size_t(kDirSecurity) < dirs.size())
        dirs[kDirSecurity] = {};
    for (const Section &s : h.sections)
        if (s.virtualAddress < rsrc.virtualAddress)
            imageVirtualEnd = std::max<uint64_t>(
                imageVirtualEnd, AlignUp(uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.sizeOfRawData),
                                         h.sectionAlignment));
    if (imageVirtualEnd > UINT32_MAX || out.size() > UINT32_MAX)
        throw PeError("the setup would not fit a 32-bit image");

    // The headers.
    for (const Section &s : changed) {
        Put32(out, s.headerOffset + 8, s.virtualSize);
        Put32(out, s.headerOffset + 12, s.virtualAddress);
        Put32(out, s.headerOffset + 16, s.sizeOfRawData);
        Put32(out, s.headerOffset + 20, s.pointerToRawData);
    }
    if (rsrc.characteristics & kScnInitializedData)
        Put32(out, h.optionalHeaderOffset + 8,
              uint32_t(h.sizeOfInitializedData - rsrc.sizeOfRawData + newRaw));
    Put32(out, h.optionalHeaderOffset + 56, uint32_t(imageVirtualEnd));
    for (size_t i = 0; i < dirs.size(); ++i) {
        Put32(out, h.dataDirectoryOffset + i * 8, dirs[i].address);
        Put32(out, h.dataDirectoryOffset + i * 8 + 4, dirs[i].size);
    }
    Put32(out, h.checkSumOffset, ComputePeChecksum(out.data(), out.size(), h.checkSumOffset));
    if (report)
        *report = rep;
    return out;
}

} // namespace stubpack
