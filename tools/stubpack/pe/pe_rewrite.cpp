// ReplacePayload and ReplaceResources in named steps: find the sections that change and check
// that nothing else lives in them, check what follows the image, build the new resource section,
// plan the new layout, write the file, patch the headers, and set the checksum. Every check comes
// before the first byte is written.
#include "pe_rewrite.h"

#include "../../../src/ui/resource_ids.h"
#include "bytes.h"
#include "resource_tree.h"

#include <algorithm>
#include <optional>
#include <string>

namespace stubpack {

namespace {

constexpr uint32_t kScnInitializedData = 0x00000040;

const char *DirectoryName(int i)
{
    static const char *names[] = {"export",      "import",       "resource",    "exception",
                                  "certificate", "base reloc",   "debug",       "architecture",
                                  "global ptr",  "TLS",          "load config", "bound import",
                                  "IAT",         "delay import", "CLR",         "reserved"};
    return i >= 0 && i < 16 ? names[i] : "unknown";
}

// The sections a rewrite changes: the resource section, and .reloc if it follows.
struct Changing {
    size_t rsrc = 0;
    std::optional<size_t> reloc;
};

// The new file's shape, worked out before a byte is written.
struct Layout {
    uint64_t rawSize = 0;         // the resource section's bytes, file-aligned
    std::vector<Section> changed; // new header values of the changed sections
    std::vector<DataDirectory> directories;
    uint64_t imageSize = 0; // SizeOfImage
};

// The resource section must start at the resource directory, and only .reloc, whose contents
// don't depend on where they lie, may come after it (in memory and in the file).
Changing FindChangingSections(const PeHeaders &h)
{
    const DataDirectory resDir = h.Directory(kDirResource);
    if (resDir.address == 0)
        throw PeError("it has no resources, so no payload slot (RT_RCDATA 1, language 1033)");
    Changing c;
    c.rsrc = h.sections.size();
    for (size_t i = 0; i < h.sections.size(); ++i)
        if (h.sections[i].virtualAddress == resDir.address)
            c.rsrc = i;
    if (c.rsrc == h.sections.size())
        throw PeError("the resource directory does not start a section of its own");
    const Section &rsrc = h.sections[c.rsrc];
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const Section &s = h.sections[i];
        if (i == c.rsrc || s.virtualAddress < rsrc.virtualAddress)
            continue;
        if (s.name != ".reloc" || c.reloc)
            throw PeError("section " + s.Shown() + " follows the resource section " + rsrc.Shown() +
                          "; only .reloc may follow it, so it can be moved");
        c.reloc = i;
    }
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const Section &s = h.sections[i];
        if (i == c.rsrc || (c.reloc && i == *c.reloc) || s.sizeOfRawData == 0)
            continue;
        if (uint64_t(s.pointerToRawData) + s.sizeOfRawData > rsrc.pointerToRawData)
            throw PeError("section " + s.Shown() +
                          "'s raw data lies after the resource section's "
                          "in the file");
    }
    if (c.reloc) {
        const Section &rel = h.sections[*c.reloc];
        const uint64_t rsrcRawEnd = uint64_t(rsrc.pointerToRawData) + rsrc.sizeOfRawData;
        if (rel.sizeOfRawData != 0 && rel.pointerToRawData < rsrcRawEnd)
            throw PeError(".reloc's raw data lies before the resource section's end in the file");
    }
    return c;
}

// Nothing but the resource and relocation tables may live in the sections that change.
void CheckDirectories(const PeHeaders &h, const Changing &c)
{
    for (size_t i = 0; i < h.directories.size(); ++i) {
        const DataDirectory d = h.directories[i];
        if (int(i) == kDirResource || int(i) == kDirSecurity || d.address == 0)
            continue;
        const Section *s = h.SectionAt(d.address);
        const bool inRsrc = s == &h.sections[c.rsrc];
        const bool inReloc = c.reloc && s == &h.sections[*c.reloc];
        if (inRsrc || (inReloc && int(i) != kDirBaseReloc))
            throw PeError(std::string("the ") + DirectoryName(int(i)) +
                          " data directory points into section " + s->Shown() +
                          ", which stubpack has to rebuild or move");
    }
}

// After the last section only a certificate table may follow, which is dropped: no overlay.
void CheckTail(const std::vector<uint8_t> &t, const PeHeaders &h, RewriteReport &rep)
{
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
        std::string why =
            std::to_string(contentEnd - imageEnd) + " bytes follow the last section (overlay)";
        if (h.pointerToSymbolTable != 0)
            why += ", a COFF symbol table among them (strip the template)";
        throw PeError(why + "; stubpack keeps no overlay, since it could not stay where its "
                            "reader expects it");
    }
}

// The resource tree with the payload in its slot, laid out for the section's address.
std::vector<uint8_t> NewResourceSection(ResourceNode root, uint32_t sectionRva,
                                        const std::vector<uint8_t> &payload)
{
    ResourceNode *slot = PayloadSlot(root);
    if (!slot)
        throw PeError("it has no payload slot (RT_RCDATA 1, language 1033)");
    RefuseOtherPayloads(root);
    slot->data = payload;
    return BuildResourceSection(root, sectionRva);
}

// The resource section keeps its place and takes the new size; .reloc moves to the first
// section-aligned address after it and to the end of the file; the image ends after the last.
Layout PlanLayout(const PeHeaders &h, const Changing &c, uint64_t sectionSize)
{
    const Section &rsrc = h.sections[c.rsrc];
    Layout l;
    l.rawSize = AlignUp(sectionSize, h.fileAlignment);
    const uint64_t rsrcVirtualEnd =
        AlignUp(uint64_t(rsrc.virtualAddress) + sectionSize, h.sectionAlignment);
    uint64_t fileEnd = rsrc.pointerToRawData + l.rawSize;
    l.imageSize = rsrcVirtualEnd;
    l.changed = {rsrc};
    l.changed[0].virtualSize = uint32_t(sectionSize);
    l.changed[0].sizeOfRawData = uint32_t(l.rawSize);
    l.directories = h.directories;
    l.directories[kDirResource] = {rsrc.virtualAddress, uint32_t(sectionSize)};
    if (c.reloc) {
        Section rel = h.sections[*c.reloc];
        const uint32_t oldVa = rel.virtualAddress;
        rel.virtualAddress = uint32_t(rsrcVirtualEnd);
        if (rel.sizeOfRawData != 0) {
            rel.pointerToRawData = uint32_t(fileEnd);
            fileEnd += rel.sizeOfRawData;
        }
        std::vector<DataDirectory> &dirs = l.directories;
        if (size_t(kDirBaseReloc) < dirs.size() && dirs[kDirBaseReloc].address != 0 &&
            h.SectionAt(dirs[kDirBaseReloc].address) == &h.sections[*c.reloc])
            dirs[kDirBaseReloc].address += rel.virtualAddress - oldVa;
        l.imageSize =
            AlignUp(uint64_t(rel.virtualAddress) + std::max(rel.virtualSize, rel.sizeOfRawData),
                    h.sectionAlignment);
        l.changed.push_back(rel);
    }
    if (size_t(kDirSecurity) < l.directories.size())
        l.directories[kDirSecurity] = {};
    for (const Section &s : h.sections)
        if (s.virtualAddress < rsrc.virtualAddress)
            l.imageSize = std::max<uint64_t>(
                l.imageSize,
                AlignUp(uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.sizeOfRawData),
                        h.sectionAlignment));
    if (l.imageSize > UINT32_MAX || fileEnd > UINT32_MAX)
        throw PeError("the setup would not fit a 32-bit image");
    return l;
}

// Everything before the resource section as it was, the new section padded to the file
// alignment, then .reloc's bytes unchanged.
std::vector<uint8_t> WriteImage(const std::vector<uint8_t> &t, const PeHeaders &h,
                                const Changing &c, const Layout &l,
                                const std::vector<uint8_t> &section)
{
    const Section &rsrc = h.sections[c.rsrc];
    std::vector<uint8_t> out(t.begin(), t.begin() + long(rsrc.pointerToRawData));
    out.insert(out.end(), section.begin(), section.end());
    out.resize(size_t(rsrc.pointerToRawData + l.rawSize), 0);
    if (c.reloc) {
        const Section &rel = h.sections[*c.reloc];
        out.insert(out.end(), t.begin() + long(rel.pointerToRawData),
                   t.begin() + long(rel.pointerToRawData + rel.sizeOfRawData));
    }
    return out;
}

void PatchHeaders(std::vector<uint8_t> &out, const PeHeaders &h, const Changing &c, const Layout &l)
{
    for (const Section &s : l.changed) {
        Put32(out, s.headerOffset + 8, s.virtualSize);
        Put32(out, s.headerOffset + 12, s.virtualAddress);
        Put32(out, s.headerOffset + 16, s.sizeOfRawData);
        Put32(out, s.headerOffset + 20, s.pointerToRawData);
    }
    const Section &rsrc = h.sections[c.rsrc];
    if (rsrc.characteristics & kScnInitializedData)
        Put32(out, h.optionalHeaderOffset + 8,
              uint32_t(h.sizeOfInitializedData - rsrc.sizeOfRawData + l.rawSize));
    Put32(out, h.optionalHeaderOffset + 56, uint32_t(l.imageSize));
    for (size_t i = 0; i < l.directories.size(); ++i) {
        Put32(out, h.dataDirectoryOffset + i * 8, l.directories[i].address);
        Put32(out, h.dataDirectoryOffset + i * 8 + 4, l.directories[i].size);
    }
}

// The rewrite with `resources`, or the template's own tree when null.
std::vector<uint8_t> Rewrite(const std::vector<uint8_t> &t, const ResourceNode *resources,
                             const std::vector<uint8_t> &payload, RewriteReport *report)
{
    const PeHeaders h = ParsePeHeaders(t);
    RewriteReport rep;
    const Changing c = FindChangingSections(h);
    CheckDirectories(h, c);
    CheckTail(t, h, rep);
    const std::vector<uint8_t> section = NewResourceSection(
        resources ? *resources : ReadResources(t, h), h.sections[c.rsrc].virtualAddress, payload);
    const Layout layout = PlanLayout(h, c, section.size());
    std::vector<uint8_t> out = WriteImage(t, h, c, layout, section);
    PatchHeaders(out, h, c, layout);
    Put32(out, h.checkSumOffset, ComputePeChecksum(out.data(), out.size(), h.checkSumOffset));
    if (report)
        *report = rep;
    return out;
}

} // namespace

std::vector<ResourceLeaf> OtherPayloads(const ResourceNode &root)
{
    return OtherEntries(root, kRtRcData, IDR_PAYLOAD, kLangEnUs);
}

ResourceNode *PayloadSlot(ResourceNode &root)
{
    return FindResource(root, kRtRcData, IDR_PAYLOAD, kLangEnUs);
}

const ResourceNode *PayloadSlot(const ResourceNode &root)
{
    return FindResource(root, kRtRcData, IDR_PAYLOAD, kLangEnUs);
}

std::string PayloadEntryName(const ResourceLeaf &leaf)
{
    if (leaf.path.size() == 3)
        return "language " + leaf.path[2].ToString();
    std::string path;
    for (const ResourceName &name : leaf.path)
        path += (path.empty() ? "" : "/") + name.ToString();
    return path;
}

void RefuseOtherPayloads(const ResourceNode &root)
{
    const std::vector<ResourceLeaf> others = OtherPayloads(root);
    if (others.empty())
        return;
    // A message names a few; --inspect lists them all.
    constexpr size_t kNamed = 8;
    std::string list;
    for (size_t i = 0; i < others.size() && i < kNamed; ++i)
        list += (i ? ", " : "") + PayloadEntryName(others[i]) + " (" +
                std::to_string(others[i].node->data.size()) + " bytes)";
    if (others.size() > kNamed)
        list += " and " + std::to_string(others.size() - kNamed) + " more";
    const bool one = others.size() == 1;
    throw PeError(std::string(one ? "another RT_RCDATA 1 entry" : "other RT_RCDATA 1 entries") +
                  " beside the payload slot (language 1033): " + list +
                  "; a stub that looks its "
                  "payload up by the user's language could run " +
                  (one ? "it" : "one of them") +
                  " instead of the payload that was packed and checked (damaged or tampered)");
}

std::vector<uint8_t> ReplacePayload(const std::vector<uint8_t> &t,
                                    const std::vector<uint8_t> &payload, RewriteReport *report)
{
    return Rewrite(t, nullptr, payload, report);
}

std::vector<uint8_t> ReplaceResources(const std::vector<uint8_t> &t, const ResourceNode &resources,
                                      const std::vector<uint8_t> &payload, RewriteReport *report)
{
    return Rewrite(t, &resources, payload, report);
}

} // namespace stubpack
