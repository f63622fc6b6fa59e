// The payload resource for an input: the options checked, lc/lp/pb chosen (properties_choice.h),
// the input encoded (lzma_encoder.h) and the header put in front (payload_format.h). The check
// that a payload decodes as the stub decodes it is payload_check.h; it can run while the payload is
// encoded.
#ifndef STUBPACK_PAYLOAD_ENCODER_H
#define STUBPACK_PAYLOAD_ENCODER_H

#include "lzma_encoder.h"
#include "payload_check.h"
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
    // Encodes of the whole input begun (EncodePayload): one, more when one ran ahead of the choice
    // with a setting that the trials then turned from, every candidate in the full search.
    unsigned wholeEncodes = 0;
};

// The whole resource (header and stream). Throws std::invalid_argument for invalid options or an
// input of 4 GiB or more, std::runtime_error if liblzma fails. Deterministic: the same input and
// options give the same bytes whatever the thread count.
//
// Where the work pool runs work beside (work_pool.h) and the options give two threads or more,
// the sample's trials (when lc/lp/pb is to be chosen on one) run while the whole input is encoded
// aside with the setting they point to so far (LeadingCandidate): (3,0,2) at first. The encode is
// kept when the trials end on its setting, and starts over with theirs when they do not. `check`,
// when given, is fed the resource (FormPayload's header, then the stream) as the encode that is
// kept writes it, on a line of work of its own (beside the encoder where there are threads), so
// that only its Finish is left when this returns; the full search's winner is known only at the
// end and is fed then.
std::vector<uint8_t> EncodePayload(const uint8_t *data, size_t size, const EncodeOptions &opts = {},
                                   EncodeStats *stats = nullptr, PayloadCheck *check = nullptr);

// The setting EncodePayload would use, without encoding the input with it (`stats` as
// EncodePayload fills it, but for a fixed setting's size). Same exceptions.
LcLpPb ChooseProperties(const uint8_t *data, size_t size, const EncodeOptions &opts = {},
                        EncodeStats *stats = nullptr);

} // namespace stubpack

#endif
