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

#include <array>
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

// The settings the encoder chooses among when none is given, in the order that breaks ties. The
// first, (3,0,2), is LZMA's own default: the others must earn their place against it.
const std::vector<LcLpPb> &AutoCandidates();

// The bytes the default choice is made on, as two halves that are tried separately: pieces of
// kSamplePieceSize bytes spread evenly over the input at 16-byte aligned offsets (so that every
// lp and pb context keeps its place), 1/kSampleFraction of the input in all but at least
// kMinSampleSize, dealt alternately to the two halves. Smaller samples mislead: a few pieces of
// code or of data decide. An input of up to kWholeTrialLimit bytes is not sampled, since a sample
// would be half of it: every candidate encodes the whole input, as in the full search.
constexpr size_t kSamplePieceSize = size_t(4) << 10;
constexpr size_t kSampleFraction = 16;
constexpr size_t kMinSampleSize = size_t(256) << 10;
constexpr size_t kWholeTrialLimit = 2 * kMinSampleSize;
struct Sample {
    std::vector<uint8_t> half[2];
};
Sample TakeSample(const uint8_t *data, size_t size);

// A candidate replaces (3,0,2) only when it is smaller on each half of the sample by at least
// this many thousandths of (3,0,2)'s size there: below that, what a sample says about the whole
// is noise.
constexpr unsigned kChoiceMarginPerMille = 3;

// The choice from the trial stream sizes of every AutoCandidates() entry on each half, in that
// order: of the candidates that clear kChoiceMarginPerMille on both halves, the smallest over both
// (the first on a tie); (3,0,2) when none does. A candidate that misses the margin on the first
// half needs no second size (0 will do): it cannot be chosen.
LcLpPb ChooseFromTrials(const std::vector<std::array<size_t, 2>> &sizes);

enum class MatchFinder { HC3, HC4, BT2, BT3, BT4 };
enum class Mode { Fast, Normal };

struct EncodeOptions {
    // Unset: the AutoCandidates() entries encode the sample (TakeSample), ChooseFromTrials picks
    // one, and that one encodes the input: the whole input is encoded once. An input of up to
    // kWholeTrialLimit bytes is searched as with fullSearch.
    std::optional<LcLpPb> properties;
    // With properties unset: every AutoCandidates() entry encodes the whole input and the smallest
    // stream is kept (the first on a tie), for the last bytes at six times the work.
    bool fullSearch = false;
    // 0: DefaultDictionarySize(size).
    uint32_t dictionarySize = 0;
    uint32_t niceLength = 273;
    MatchFinder matchFinder = MatchFinder::BT4;
    uint32_t depth = 512; // xz -9e's; 0: liblzma chooses from the match finder and nice length
    Mode mode = Mode::Normal;
    // Encoders run at once when there are several (the sample's trials, or the full search's
    // candidates); 0: as many as the cores this process may run on and memoryBudget allow.
    unsigned threads = 0;
    // Bytes the concurrent encoders may take together; one encoder always runs.
    uint64_t memoryBudget = uint64_t(4) << 30;
    // Called now and then from the calling thread with input bytes consumed over bytes to consume
    // (summed over every encode: trials and the final one, or the candidates).
    std::function<void(uint64_t done, uint64_t total)> progress;
};

struct EncodeStats {
    LcLpPb chosen;
    uint32_t dictionarySize = 0;
    // Stream sizes of every candidate tried, in AutoCandidates() order (one entry when fixed), over
    // trialBytes of input: the whole input (a fixed setting, the full search, an input too small
    // to sample) or the sample's first half, which every candidate encodes.
    std::vector<std::pair<LcLpPb, size_t>> tried;
    uint64_t trialBytes = 0;
    // When sampled: what ChooseFromTrials was given.
    std::vector<std::array<size_t, 2>> trialHalves;
};

// The whole resource (header and stream). Throws std::invalid_argument for invalid options or an
// input of 4 GiB or more, std::runtime_error if liblzma fails. Deterministic: the same input and
// options give the same bytes whatever the thread count.
std::vector<uint8_t> EncodePayload(const uint8_t *data, size_t size, const EncodeOptions &opts = {},
                                   EncodeStats *stats = nullptr);

// The setting EncodePayload would use, without encoding the input with it (`stats` as
// EncodePayload fills it, but for a fixed setting's size). Same exceptions.
LcLpPb ChooseProperties(const uint8_t *data, size_t size, const EncodeOptions &opts = {},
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

// The stub template's empty slot, as the template carries it before packing: a bare header whose
// properties byte is 0xFF, which no loader accepts, so an unpacked template reports itself corrupt.
inline bool IsEmptySlot(const uint8_t *data, size_t size)
{
    return size == kPayloadHeaderSize && data[0] == 0xFF;
}

// Decodes as the stub does: refuses a short resource, a properties byte of 225 or more, lc + lp
// above 4, a high half other than 0, a stream that ends (or has an end marker, or is damaged)
// before the declared size is reached. Bytes after that point are ignored, as the stub does. On
// refusal returns nullopt and, if `error` is given, says why.
std::optional<std::vector<uint8_t>> DecodePayload(const uint8_t *data, size_t size,
                                                  std::string *error = nullptr);

} // namespace stubpack

#endif
