// The payload resource for an input: the options checked, lc/lp/pb chosen (properties_choice.h),
// the input encoded (lzma_encoder.h) and the header put in front (payload_format.h). The check
// that a payload decodes as the stub decodes it is payload_check.h.
#ifndef STUBPACK_PAYLOAD_ENCODER_H
#define STUBPACK_PAYLOAD_ENCODER_H

#include "lzma_encoder.h"
#include "payload_format.h"
#include "properties_choice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace stubpack {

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

} // namespace stubpack

#endif
