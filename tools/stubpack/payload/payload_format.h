// The payload resource's format as stubpack writes and reads it. The layout, the setup options and
// the rule by which a stub accepts a payload are the stub's own (src/payload/format.h), compiled
// into this layer as they are into the stub; this is the packer's side of it: the header read into
// plain fields for the tools, the options block put after the stream, the options as the command
// line names them.
//
// The encoder writes no end marker (the stub accepts one only directly after the last byte) and
// never lc + lp above kDecoderLcLpLimit, the stub's decoder limit.
#ifndef STUBPACK_PAYLOAD_FORMAT_H
#define STUBPACK_PAYLOAD_FORMAT_H

#include "../../../src/payload/format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stubpack {

struct LcLpPb {
    uint32_t lc = 3;
    uint32_t lp = 0;
    uint32_t pb = 2;

    bool operator==(const LcLpPb &o) const { return lc == o.lc && lp == o.lp && pb == o.pb; }
    uint8_t PropertiesByte() const { return static_cast<uint8_t>(lc + 9 * lp + 45 * pb); }
    // What the stub's decoder accepts.
    bool Valid() const { return lc <= 4 && lp <= 4 && pb <= 4 && lc + lp <= kDecoderLcLpLimit; }
};

// What follows the stream for `options`: the options block, and with kOptionSilentSwitch the
// silent words and their count before it. `silentWords` is given with the switch only, each word
// one IsSilentWords takes (SilentWordsFault says why not).
std::vector<uint8_t> FormOptionsBlock(uint32_t options,
                                      const std::vector<std::string> &silentWords = {});

// Why `words` cannot be the silent words of a setup ("" when they can): an empty word, a byte
// that is no printable ASCII character, a blank or a double quote, a word given twice (letter
// case aside), or more than kSilentWordsLimit bytes in all.
std::string SilentWordsFault(const std::vector<std::string> &words);

// "--wizard-name-first --pass-exit-code --silent-switch /S", as the command line gives them (""
// for none).
std::string OptionsText(uint32_t options, const std::vector<std::string> &silentWords = {});

// The options that a stub template's empty slot says its stub knows (kSlotKnownOptionsAt), or
// nullopt for a slot that says nothing: a template made before the declaration.
std::optional<uint32_t> SlotKnownOptions(const uint8_t *data, size_t size);

struct PayloadHeader {
    uint8_t properties = 0;
    bool propertiesInRange = false; // below kPropertiesLimit
    LcLpPb split;                   // meaningful when propertiesInRange
    uint32_t dictionarySize = 0;
    uint32_t declaredSize = 0;
    uint32_t sizeHigh = 0;
    size_t streamLength = 0;              // bytes after the header, up to the options block
    std::optional<uint32_t> options;      // the options block's, when one ends the resource
    std::vector<std::string> silentWords; // with kOptionSilentSwitch
};

// Reads the header fields and the options block; nullopt when fewer than kPayloadHeaderSize
// bytes.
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
