// The payload resource: its encoder and a decoder that accepts exactly what the stub accepts.
//
// Layout (little-endian, unaligned; a .lzma file that records its exact size):
//
//   offset  width  field
//   0       1      properties byte   lc + 9 * lp + 45 * pb
//   1       4      dictionary size   the one the encoder used (the stub ignores it)
//   5       4      declared size     exact number of decoded bytes
//   9       4      size, high half   always 0
//   13      ...    raw LZMA1 stream  no end marker: the stub stops when its buffer is full
//
// The stub decodes with liblzma's raw LZMA1 decoder, which takes lc + lp <= 4 only, so the encoder
// never produces anything else.
#ifndef STUBPACK_PAYLOAD_ENCODER_H
#define STUBPACK_PAYLOAD_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stubpack {

constexpr size_t kPayloadHeaderSize = 13;
constexpr uint32_t kMinDictionarySize = 4096;
// liblzma's encoder refuses larger dictionaries.
constexpr uint32_t kMaxDictionarySize = (1u << 30) + (1u << 29);

struct LcLpPb {
    uint32_t lc = 3;
    uint32_t lp = 0;
    uint32_t pb = 2;

    bool operator==(const LcLpPb &o) const { return lc == o.lc && lp == o.lp && pb == o.pb; }
    uint8_t PropertiesByte() const { return static_cast<uint8_t>(lc + 9 * lp + 45 * pb); }
    // What the stub's decoder accepts.
    bool Valid() const { return lc <= 4 && lp <= 4 && pb <= 4 && lc + lp <= 4; }
};

// The smallest 2^n or 2^n + 2^(n-1) at least as large as the input and kMinDictionarySize, at most
// kMaxDictionarySize.
uint32_t DefaultDictionarySize(uint64_t inputSize);

// The settings "auto" tries, in the order that breaks ties.
const std::vector<LcLpPb> &AutoCandidates();

enum class MatchFinder { HC3, HC4, BT2, BT3, BT4 };
enum class Mode { Fast, Normal };

struct EncodeOptions {
    // Unset: try every AutoCandidates() entry and keep the smallest stream (the first on a tie).
    std::optional<LcLpPb> properties;
    // 0: DefaultDictionarySize(size).
    uint32_t dictionarySize = 0;
    uint32_t niceLength = 273;
    MatchFinder matchFinder = MatchFinder::BT4;
    uint32_t depth = 0; // 0: liblzma chooses from the match finder and nice length
    Mode mode = Mode::Normal;
    // Candidates encoded at once when trying several; 0: as many as cores and memoryBudget allow.
    unsigned threads = 0;
    // Bytes the concurrent encoders may take together; one encoder always runs.
    uint64_t memoryBudget = uint64_t(4) << 30;
    // Called now and then from the calling thread with input bytes consumed over bytes to consume
    // (summed over the candidates).
    std::function<void(uint64_t done, uint64_t total)> progress;
};

struct EncodeStats {
    LcLpPb chosen;
    uint32_t dictionarySize = 0;
    // Stream sizes of every candidate tried, in AutoCandidates() order (one entry when fixed).
    std::vector<std::pair<LcLpPb, size_t>> tried;
};

// The whole resource (header and stream). Throws std::invalid_argument for invalid options or an
// input of 4 GiB or more, std::runtime_error if liblzma fails. Deterministic: the same input and
// options give the same bytes whatever the thread count.
std::vector<uint8_t> EncodePayload(const uint8_t *data, size_t size, const EncodeOptions &opts = {},
                                   EncodeStats *stats = nullptr);

struct PayloadHeader {
    uint8_t properties = 0;
    bool propertiesInRange = false; // below 9 * 5 * 5
    LcLpPb split;                   // meaningful when propertiesInRange
    uint32_t dictionarySize = 0;
    uint32_t declaredSize = 0;
    uint32_t sizeHigh = 0;
    size_t streamLength = 0; // bytes after the header
};

// Reads the header fields; nullopt when fewer than kPayloadHeaderSize bytes.
std::optional<PayloadHeader> ParsePayloadHeader(const uint8_t *data, size_t size);

// Decodes as the stub does: refuses a short resource, a properties byte of 225 or more, lc + lp
// above 4, a high half other than 0, a stream that ends (or has an end marker, or is damaged)
// before the declared size is reached. Bytes after that point are ignored, as the stub does. On
// refusal returns nullopt and, if `error` is given, says why.
std::optional<std::vector<uint8_t>> DecodePayload(const uint8_t *data, size_t size,
                                                  std::string *error = nullptr);

} // namespace stubpack

#endif
