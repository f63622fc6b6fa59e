/*
 * Reads the headers of a PE file held in memory and answers questions from them. ParsePeHeaders
 * goes from the DOS header to the PE signature, the COFF header, the optional header with its data
 * directories and the section table, checking that each part lies in the file before reading it
 * and throwing PeError if not. SectionAt and FileOffset then map addresses through the parsed
 * sections, and WhyNotAWindowsProgram turns a PeError into text. The checksum works on the raw
 * bytes and needs only the offset of its own field.
 */
#include "pe_image.h"

#include "bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace stubpack {

namespace {

constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint16_t kFileExecutableImage = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr size_t kSectionHeaderSize = 40;

bool IsPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

std::string Section::Shown() const
{
    std::string out;
    for (const char c : name) {
        const unsigned char b = static_cast<unsigned char>(c);
        // A backslash is escaped too, so that a real one is not mistaken for the start of an
        // escape: it becomes \x5c, while a byte of 1 becomes \x01.
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", b);
            out += buf;
        }
    }
    return out;
}

const Section *PeHeaders::SectionAt(uint32_t rva) const
{
    for (const Section &s : sections) {
        const uint32_t extent = std::max(s.virtualSize, s.sizeOfRawData);
        // Comparing the distance from the start, rather than computing the section's end, avoids a
        // 32-bit overflow for a section near the top of the address space.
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
    // The whole range must be backed by file data, not just its first byte. With raw size 0x200 at
    // file offset 0x400, 4 bytes at 0x10 into the section give 0x410, but 4 bytes at 0x1fe would
    // end at 0x202 and give nullopt.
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
    // The 24 bytes are the 4-byte signature and the 20-byte COFF header, so the COFF reads below
    // are covered by this check.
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
    // PE32+ widens the four stack and heap sizes to 8 bytes each, which adds 16 bytes and moves
    // the directory count from 92 to 108. The fields read before that count have the same offsets
    // in both forms.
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
        h.directories.push_back(
            {Le32(f, h.dataDirectoryOffset + i * 8), Le32(f, h.dataDirectoryOffset + i * 8 + 4)});
    if (!IsPowerOfTwo(h.fileAlignment) || !IsPowerOfTwo(h.sectionAlignment) ||
        h.sectionAlignment < h.fileAlignment)
        throw PeError("the file or section alignment is not a power of two, or the section "
                      "alignment is below the file alignment");

    // The table follows the optional header's recorded size, which may be larger than the fields
    // and directories read above.
    const size_t table = opt + optionalSize;
    if (!Fits(f, table, uint64_t(sectionCount) * kSectionHeaderSize))
        throw PeError("the section table is cut off");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t at = table + size_t(i) * kSectionHeaderSize;
        Section s;
        const char *name = reinterpret_cast<const char *>(&f[at]);
        // A name of the full 8 bytes has no terminating zero, so the length is bounded.
        s.name.assign(name, strnlen(name, 8));
        s.virtualSize = Le32(f, at + 8);
        s.virtualAddress = Le32(f, at + 12);
        s.sizeOfRawData = Le32(f, at + 16);
        s.pointerToRawData = Le32(f, at + 20);
        s.characteristics = Le32(f, at + 36);
        s.headerOffset = at;
        if (s.sizeOfRawData != 0 && !Fits(f, s.pointerToRawData, s.sizeOfRawData))
            throw PeError("section " + s.Shown() + "'s raw data lies beyond the end of the file");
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
        // Folding the carry back in keeps the sum within 16 bits after each word: 0xffff + 2 is
        // 0x10001, which folds to 2.
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return uint32_t(sum + size);
}

} // namespace stubpack
