// A PE file's headers: the COFF header, the optional header's fields stubpack reads or patches,
// the data directories and the section table, each with where it lies in the file so that a
// rewrite can patch it in place. Also the checksum the loader's image helper computes. Reading
// never trusts the file: every offset is checked against its size, and anything that is not a PE
// image this tool can read is refused with PeError and the reason.
#ifndef STUBPACK_PE_IMAGE_H
#define STUBPACK_PE_IMAGE_H

#include "errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stubpack {

enum : int {
    kDirExport = 0,
    kDirImport = 1,
    kDirResource = 2,
    kDirException = 3,
    kDirSecurity = 4,
    kDirBaseReloc = 5,
};

struct Section {
    std::string name; // its bytes as the file has them, up to the first NUL
    // The name for a message: printable ASCII as it is, any other byte as \xHH, since the file
    // may put anything there.
    std::string Shown() const;
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t sizeOfRawData = 0;
    uint32_t pointerToRawData = 0;
    uint32_t characteristics = 0;
    size_t headerOffset = 0; // where its 40-byte entry is in the file
};

struct DataDirectory {
    uint32_t address = 0; // an RVA, except for the certificate table (a file offset)
    uint32_t size = 0;
};

// The headers of a PE file; the bytes are not kept.
struct PeHeaders {
    uint32_t peOffset = 0;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t pointerToSymbolTable = 0;
    bool pe32Plus = false;
    size_t optionalHeaderOffset = 0;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t sizeOfInitializedData = 0;
    uint32_t checkSum = 0;
    uint16_t subsystem = 0;
    size_t checkSumOffset = 0;
    size_t dataDirectoryOffset = 0;
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;

    DataDirectory Directory(int index) const
    {
        return size_t(index) < directories.size() ? directories[size_t(index)] : DataDirectory{};
    }
    // The first section whose range (from its address, the larger of its virtual size and its
    // raw data's) holds rva, or nullptr.
    const Section *SectionAt(uint32_t rva) const;
    // The file offset of `size` bytes at rva, if all of them lie in one section's raw data.
    std::optional<size_t> FileOffset(uint32_t rva, uint32_t size) const;
};

// Throws PeError with the reason when the bytes are not a PE image this tool can read.
PeHeaders ParsePeHeaders(const std::vector<uint8_t> &file);

// Empty when the bytes are a Windows program: "MZ", a "PE\0\0" header with a PE32 or PE32+
// optional header, marked executable, not a DLL. Otherwise the reason.
std::string WhyNotAWindowsProgram(const std::vector<uint8_t> &file);

// The PE checksum as the Windows loader's image helper computes it: 16-bit one's-complement-style
// sum of the file with the checksum field taken as 0, plus the file length.
uint32_t ComputePeChecksum(const uint8_t *data, size_t size, size_t checkSumOffset);

} // namespace stubpack

#endif
