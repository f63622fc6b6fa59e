/*
 * Picks lc/lp/pb by comparing the sizes of trial encodes. On the sampled path TakeSample cuts the
 * halves and the hint, GuessChoice may name a setting to start with, and ChooseOnSample runs the
 * trials and lets ChooseFromTrials decide; LeadingCandidate and LeadTurnsFrom read the same table
 * of sizes while it is still filling. SearchWhole needs no sample and compares full streams. The
 * table has one row per AutoCandidates() entry, in that order, and 0 in it means no size yet.
 */
#include "properties_choice.h"

#include <algorithm>
#include <stdexcept>

namespace stubpack {

namespace {

// Whether a trial stream of `size` bytes is smaller than (3,0,2)'s `reference` by the margin; in
// whole thousandths, so that every platform decides alike.
bool ClearsMargin(size_t size, size_t reference)
{
    // With a reference of 100000 the limit is 99700: 99700 clears and 99701 does not. A size of 0
    // clears against any reference, so callers must rule out trials that have not run. The
    // products are 64-bit because size_t may be 32.
    return uint64_t(size) * 1000 <= uint64_t(reference) * (1000 - kChoiceMarginPerMille);
}

// About `total` bytes of the input in pieces of about kSamplePieceSize, spread evenly over it at
// 16-byte aligned offsets, dealt in turn to out[0] .. out[ways - 1].
void DealPieces(const uint8_t *data, size_t size, size_t total, std::vector<uint8_t> *out,
                size_t ways)
{
    // At least two pieces, since the offsets below divide by count - 1. A total under 32 bytes
    // makes the piece 0, and nothing is dealt.
    const size_t count = std::max<size_t>(2, total / kSamplePieceSize);
    const size_t piece = (total / count) & ~size_t(15);
    for (size_t k = 0; k < count && piece != 0; ++k) {
        // The first piece starts at 0 and the last at size - piece, rounded down to 16, so no
        // piece runs past the end. This needs size >= piece, which holds as TakeSample asks for at
        // most half the input.
        const size_t at = size_t(uint64_t(size - piece) * k / (count - 1)) & ~size_t(15);
        out[k % ways].insert(out[k % ways].end(), data + at, data + at + piece);
    }
}

// The candidate that wins most often after (3,0,2): tried second, and the one a guess may take.
constexpr LcLpPb kOftenWins{2, 0, 0};

// `job` as a trial's encode of `size` bytes at `data`: its stream's size counts, its bytes are not
// kept. (A job holds its progress in atomics, so it is filled where it lies.)
void SetTrial(EncodeJob &job, const uint8_t *data, size_t size, LcLpPb properties,
              uint32_t dictionarySize)
{
    job.data = data;
    job.size = size;
    job.properties = properties;
    job.dictionarySize = dictionarySize;
    job.keep = false;
}

} // namespace

// The order matters beyond ties: entry 0 is used as the reference throughout, and the size tables
// are indexed by position here.
const std::vector<LcLpPb> &AutoCandidates()
{
    // (3,0,2) is LZMA's default; lp=2 with pb=2 suits x86 code's 4-byte structure; the rest cover
    // text-like data and resources that have no alignment.
    static const std::vector<LcLpPb> list = {
        {3, 0, 2}, {0, 2, 2}, {1, 2, 2}, {2, 0, 0}, {4, 0, 2}, {3, 0, 0},
    };
    return list;
}

Sample TakeSample(const uint8_t *data, size_t size)
{
    Sample sample;
    // For 16 MiB this is 1 MiB, or 512 KiB a half; for 4 MiB the minimum of 256 KiB applies. The
    // hint is an eighth of the total, so it first appears at a total of 2 MiB, an input of 32 MiB.
    const size_t total = std::min(size / 2, std::max(size / kSampleFraction, kMinSampleSize));
    DealPieces(data, size, total, sample.half, 2);
    if (total / 2 / kHintFraction >= kMinHintSize)
        DealPieces(data, size, total / 2 / kHintFraction, &sample.hint, 1);
    return sample;
}

LcLpPb ChooseFromTrials(const std::vector<std::array<size_t, 2>> &sizes)
{
    const std::vector<LcLpPb> &candidates = AutoCandidates();
    if (sizes.size() != candidates.size())
        throw std::invalid_argument("one pair of trial sizes per candidate");
    auto clears = [&](size_t i, int h) { return ClearsMargin(sizes[i][h], sizes[0][h]); };
    auto both = [&](size_t i) { return uint64_t(sizes[i][0]) + sizes[i][1]; };
    size_t best = 0;
    // best == 0 means that no candidate has qualified yet. With the reference at {1000, 1000},
    // {990, 999} is out on its second half, so {995, 996} wins although its sum is larger.
    for (size_t i = 1; i < sizes.size(); ++i)
        if (clears(i, 0) && clears(i, 1) && (best == 0 || both(i) < both(best)))
            best = i;
    return candidates[best];
}

LcLpPb LeadingCandidate(const std::vector<std::array<size_t, 2>> &sizes)
{
    const std::vector<LcLpPb> &candidates = AutoCandidates();
    if (sizes.size() != candidates.size())
        throw std::invalid_argument("one pair of trial sizes per candidate");
    size_t best = 0;
    if (sizes[0][0] == 0)
        return candidates[best];
    for (size_t i = 1; i < sizes.size(); ++i) {
        // A second half counts against a candidate only when both sizes are known; until then its
        // first half alone carries it.
        const bool missedSecond = sizes[i][1] != 0 && sizes[0][1] != 0 &&
                                  !ClearsMargin(sizes[i][1], sizes[0][1]);
        if (sizes[i][0] != 0 && ClearsMargin(sizes[i][0], sizes[0][0]) && !missedSecond &&
            (best == 0 || sizes[i][0] < sizes[best][0]))
            best = i;
    }
    return candidates[best];
}

bool LeadTurnsFrom(const std::vector<std::array<size_t, 2>> &sizes, LcLpPb running)
{
    const std::vector<LcLpPb> &candidates = AutoCandidates();
    const LcLpPb lead = LeadingCandidate(sizes);
    if (lead == running)
        return false;
    const auto at = std::find(candidates.begin(), candidates.end(), running);
    // Take (2,0,0) running on a guess when the (3,0,2) trial ends: the lead is (3,0,2), but only
    // for want of a rival, so the encode goes on. Once the trial of (2,0,0) ends without clearing
    // the margin, it turns. A lead other than (3,0,2) turns it at once. A setting outside the list
    // has no trial to wait for.
    const bool runningTried = at == candidates.end() ||
                              sizes[size_t(at - candidates.begin())][0] != 0;
    return !(lead == candidates[0]) || runningTried;
}

LcLpPb GuessChoice(const Sample &sample, uint32_t dictionarySize, EncodeRunner &runner)
{
    const LcLpPb reference = AutoCandidates()[0];
    const std::vector<uint8_t> &hint = sample.hint;
    if (hint.empty())
        return reference;
    // Both trials share one dictionary size, so that only the setting makes their sizes differ.
    const uint32_t dict = std::min(dictionarySize, DefaultDictionarySize(hint.size()));
    std::vector<EncodeJob> trials(2);
    SetTrial(trials[0], hint.data(), hint.size(), reference, dict);
    SetTrial(trials[1], hint.data(), hint.size(), kOftenWins, dict);
    runner.Run(trials);
    return ClearsMargin(trials[1].streamSize, trials[0].streamSize) ? kOftenWins : reference;
}

uint32_t TrialDictionarySize(const Sample &sample, uint32_t dictionarySize)
{
    // The halves can differ by one piece when the count is odd, so the larger one sets the
    // default.
    return std::min(dictionarySize,
                    DefaultDictionarySize(std::max(sample.half[0].size(), sample.half[1].size())));
}

Choice
ChooseOnSample(const Sample &sample, uint32_t dictionarySize, EncodeRunner &runner,
               const std::function<void(const std::vector<std::array<size_t, 2>> &)> &trialOver)
{
    const std::vector<LcLpPb> &candidates = AutoCandidates();
    const uint32_t trialDict = TrialDictionarySize(sample, dictionarySize);
    // The order the trials run in: (3,0,2), then (2,0,0), then the rest in list order.
    std::vector<size_t> order(candidates.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto often = std::find(candidates.begin(), candidates.end(), kOftenWins);
    if (often != candidates.end())
        std::rotate(order.begin() + 1, order.begin() + (often - candidates.begin()),
                    order.begin() + (often - candidates.begin()) + 1);
    std::vector<std::array<size_t, 2>> halves(candidates.size(), {0, 0});
    for (int h = 0; h < 2; ++h) {
        std::vector<size_t> which;
        for (const size_t i : order)
            if (h == 0 || i == 0 || ClearsMargin(halves[i][0], halves[0][0]))
                which.push_back(i);
        // With the reference alone there is nothing to compare. The second sizes then stay 0,
        // which is harmless: no candidate passes the first-half test in ChooseFromTrials.
        if (h == 1 && which.size() == 1)
            which.clear();
        std::vector<EncodeJob> trials(which.size());
        for (size_t k = 0; k < which.size(); ++k)
            SetTrial(trials[k], sample.half[h].data(), sample.half[h].size(), candidates[which[k]],
                     trialDict);
        // k counts in running order and which[k] turns it back into the list position. All calls
        // share halves with no lock here, so they must not overlap.
        runner.Run(trials, [&](size_t k) {
            halves[which[k]][h] = trials[k].streamSize;
            if (trialOver)
                trialOver(halves);
        });
        // The bytes run and skipped add up to every candidate on this half: with two left on a
        // half of 512 KiB, four are skipped, 2 MiB.
        runner.Skip(sample.half[h].size() * (candidates.size() - which.size()));
    }
    Choice c;
    // First-half sizes only, as the second half may lack some.
    for (size_t i = 0; i < candidates.size(); ++i)
        c.tried.emplace_back(candidates[i], halves[i][0]);
    c.trialBytes = sample.half[0].size();
    c.chosen = ChooseFromTrials(halves);
    c.trialHalves = std::move(halves);
    return c;
}

Choice SearchWhole(const uint8_t *data, size_t size, uint32_t dictionarySize, EncodeRunner &runner)
{
    const std::vector<LcLpPb> &candidates = AutoCandidates();
    std::vector<EncodeJob> jobs(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        jobs[i].data = data;
        jobs[i].size = size;
        jobs[i].properties = candidates[i];
        jobs[i].dictionarySize = dictionarySize;
    }
    runner.Run(jobs);
    Choice c;
    size_t best = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        c.tried.emplace_back(candidates[i], jobs[i].streamSize);
        // No margin here: these are the real sizes, so one byte less is enough. All the jobs'
        // streams stay in memory until the return.
        if (jobs[i].streamSize < jobs[best].streamSize)
            best = i;
    }
    c.trialBytes = size;
    c.chosen = candidates[best];
    c.stream = std::move(jobs[best].stream);
    return c;
}

} // namespace stubpack
