// The payload resource's format: its 13-byte header, read and written.
//
// Layout (little-endian, unaligned; a .lzma file that records its exact size):
//
//   offset  width  field
//   0       1      properties byte   lc + 9 * lp + 45 * pb
//   1       4      dictionary size   the one the encoder used (the stub ignores it)
//   5       4      declared size     exact number of decoded bytes
//   9       4      size, high half   always 0
//   13      ...    raw LZMA1 stream  ends exactly at the declared size; the encoder writes no
//                                    end marker (the stub accepts one only right there)
//   ...     12     setup options     only in a setup packed with options: "SOPT", the options
//                                    (kOption*, 32 bits), the options with every bit inverted
//
// An intact options block ends the resource and follows the stream directly. Without one, spare
// bytes after the stream are not read, except exactly a block's room of them: those are a damaged
// block, and the package is corrupt (a damaged block must not pass for no block). Stubs older than
// the block stop where the stream ends and never see it.
//
// The stub decodes with liblzma's raw LZMA1 decoder, which takes lc + lp <= 4 only, so the encoder
// never produces anything else.
#ifndef STUBPACK_PAYLOAD_FORMAT_H
#define STUBPACK_PAYLOAD_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stubpack {

constexpr size_t kPayloadHeaderSize = 13;
constexpr uint32_t kMinDictionarySize = 4096;

struct LcLpPb {
    uint32_t lc = 3;
    uint32_t lp = 0;
    uint32_t pb = 2;

    bool operator==(const LcLpPb &o) const { return lc == o.lc && lp == o.lp && pb == o.pb; }
    uint8_t PropertiesByte() const { return static_cast<uint8_t>(lc + 9 * lp + 45 * pb); }
    // What the stub's decoder accepts.
    bool Valid() const { return lc <= 4 && lp <= 4 && pb <= 4 && lc + lp <= 4; }
};

// The setup options, as the block stores them.
enum : uint32_t {
    kOptionWizardNameFirst = 0x1, // the wizard's quoted path in front of the argument tail
    kOptionPassExitCode = 0x2,    // the setup exits with the wizard's code or its own error's
    kKnownOptions = kOptionWizardNameFirst | kOptionPassExitCode,
};
constexpr size_t kOptionsBlockSize = 12;

// The options block for `options`, to append after the stream.
std::vector<uint8_t> FormOptionsBlock(uint32_t options);

// The options of the intact block that ends a payload resource of `size` bytes, or nullopt when
// its last kOptionsBlockSize bytes (after the header) are none: a wrong marker or check, or an
// option the stub does not know.
std::optional<uint32_t> ReadOptionsBlock(const uint8_t *data, size_t size);

// "--wizard-name-first --pass-exit-code", as the command line gives them ("" for none).
std::string OptionsText(uint32_t options);

struct PayloadHeader {
    uint8_t properties = 0;
    bool propertiesInRange = false; // below 9 * 5 * 5
    LcLpPb split;                   // meaningful when propertiesInRange
    uint32_t dictionarySize = 0;
    uint32_t declaredSize = 0;
    uint32_t sizeHigh = 0;
    size_t streamLength = 0;          // bytes after the header, up to the options block
    std::optional<uint32_t> options;  // the options block's, when one ends the resource
};

// Reads the header fields; nullopt when fewer than kPayloadHeaderSize bytes.
std::optional<PayloadHeader> ParsePayloadHeader(const uint8_t *data, size_t size);

// The stub template's empty slot, as the template carries it before packing: a bare header whose
// properties byte is 0xFF, which no loader accepts, so an unpacked template reports itself corrupt.
inline bool IsEmptySlot(const uint8_t *data, size_t size)
{
    return size == kPayloadHeaderSize && data[0] == 0xFF;
}

// The whole resource: the header for a stream made with `properties` and `dictionarySize` that
// decodes to `declaredSize` bytes, then the stream.
std::vector<uint8_t> FormPayload(LcLpPb properties, uint32_t dictionarySize, uint32_t declaredSize,
                                 const std::vector<uint8_t> &stream);

} // namespace stubpack

#endif
