// Choosing the literal and position bits (lc, lp, pb) for an input: the candidates, the sample
// they are tried on, the rule that decides between them, and the two searches that run the
// trials (on the sample, or every candidate on the whole input).
#ifndef STUBPACK_PROPERTIES_CHOICE_H
#define STUBPACK_PROPERTIES_CHOICE_H

#include "lzma_encoder.h"
#include "payload_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace stubpack {

// The settings the encoder chooses among when none is given, in the order that breaks ties. The
// first, (3,0,2), is LZMA's own default: the others must earn their place against it.
const std::vector<LcLpPb> &AutoCandidates();

// The bytes the default choice is made on, as two halves that are tried separately: pieces of
// about kSamplePieceSize bytes (a multiple of 16) spread evenly over the input at 16-byte aligned
// offsets (so that every lp and pb context keeps its place), 1/kSampleFraction of the input in all
// but at least kMinSampleSize, dealt alternately to the two halves. Smaller samples mislead: a few
// pieces of code or of data decide. An input of up to kWholeTrialLimit bytes is not sampled, since
// a sample would be half of it: every candidate encodes the whole input, as in the full search.
constexpr size_t kSamplePieceSize = size_t(4) << 10;
constexpr size_t kSampleFraction = 16;
constexpr size_t kMinSampleSize = size_t(256) << 10;
constexpr size_t kWholeTrialLimit = 2 * kMinSampleSize;
// Beside the halves, a hint of 1/kHintFraction of a half, its pieces spread over the whole input
// as well: what GuessChoice tries. Only where that comes to kMinHintSize or more: on less, fewer
// contexts learn faster and (2,0,0) wins the hint where the trials keep (3,0,2) (Wine's stripped
// programs of 1 to 2 MB, hints of 32 KiB: (2,0,0) smaller by 0.3 to 0.6 % on the hint, not by
// the margin on the half), and a wrong guess costs more than the guess saves.
constexpr size_t kHintFraction = 4;
constexpr size_t kMinHintSize = size_t(256) << 10;
struct Sample {
    std::vector<uint8_t> half[2];
    std::vector<uint8_t> hint;
};
Sample TakeSample(const uint8_t *data, size_t size);

// A candidate replaces (3,0,2) only when it is smaller on each half of the sample by at least
// this many thousandths of (3,0,2)'s size there: below that, what a sample says about the whole
// is noise.
constexpr unsigned kChoiceMarginPerMille = 3;

// The choice from the trial stream sizes of every AutoCandidates() entry on each half, in that
// order: of the candidates that clear kChoiceMarginPerMille on both halves, the smallest over both
// (the first on a tie); (3,0,2) when none does. A candidate that misses the margin on the first
// half needs no second size (0 will do): it cannot be chosen. Throws std::invalid_argument when
// there is not one pair per candidate.
LcLpPb ChooseFromTrials(const std::vector<std::array<size_t, 2>> &sizes);

// The setting that the trials so far point to, from sizes as for ChooseFromTrials where 0 marks a
// trial not yet over: (3,0,2) until its own first-half size is known; then, of the candidates
// that clear the margin on the first half and have not missed it on the second, the smallest on
// the first half (the first on a tie), or (3,0,2) when there is none. The whole input can be
// encoded with it while the other trials still run; once every trial is over, ChooseFromTrials
// decides.
LcLpPb LeadingCandidate(const std::vector<std::array<size_t, 2>> &sizes);

// Whether an encode ahead with `running` is to start over with LeadingCandidate(sizes): the lead
// differs from it, and is not (3,0,2) merely because `running`'s own first-half trial is not over
// (a guess holds until its trial speaks).
bool LeadTurnsFrom(const std::vector<std::array<size_t, 2>> &sizes, LcLpPb running);

// A guess at what ChooseOnSample will choose, for the whole input's encode to start with while
// the trials run: (2,0,0), the setting that most often wins, when it clears the margin against
// (3,0,2) on the sample's hint, and (3,0,2) otherwise. Two trials on a quarter of a half: a wrong
// guess costs the encode ahead a start over, never a byte, since the trials still decide.
// (3,0,2) at once, with no trial, where the sample has no hint.
LcLpPb GuessChoice(const Sample &sample, uint32_t dictionarySize, EncodeRunner &runner);

// What a search found: the setting, and the trials that decided it.
struct Choice {
    LcLpPb chosen;
    // Stream sizes of every candidate, in AutoCandidates() order, over trialBytes of input: the
    // sample's first half, or the whole input.
    std::vector<std::pair<LcLpPb, size_t>> tried;
    uint64_t trialBytes = 0;
    // On the sample: the sizes ChooseFromTrials was given.
    std::vector<std::array<size_t, 2>> trialHalves;
    // From the whole-input search: the winner's stream, which needs no further encode.
    std::optional<std::vector<uint8_t>> stream;
};

// The dictionary the trials on `sample` use: the smaller of the whole input's and the sample
// half's own default.
uint32_t TrialDictionarySize(const Sample &sample, uint32_t dictionarySize);

// Every candidate on the sample's first half; on the second only (3,0,2) and those that cleared
// the margin on the first, since no other can be chosen (often none, and the second half then
// costs nothing). The trials use TrialDictionarySize; the runner's options give the rest of the
// search settings. `trialOver`, when set, is given the
// sizes so far (0 for a trial not yet over, as for LeadingCandidate) each time a trial ends. The
// trials run (3,0,2) first, the reference of the others, and (2,0,0), the one that most often
// wins, next, so that LeadingCandidate settles early; the order changes no result.
Choice ChooseOnSample(
    const Sample &sample, uint32_t dictionarySize, EncodeRunner &runner,
    const std::function<void(const std::vector<std::array<size_t, 2>> &)> &trialOver = {});

// Every candidate on the whole input: the smallest stream (the first on a tie) and its setting.
Choice SearchWhole(const uint8_t *data, size_t size, uint32_t dictionarySize, EncodeRunner &runner);

} // namespace stubpack

#endif
