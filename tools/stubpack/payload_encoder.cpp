#include "payload_encoder.h"

#include <stdexcept>

namespace stubpack {

namespace {

// Checks the options and gives the dictionary size to use.
uint32_t CheckOptions(size_t size, const EncodeOptions &opts)
{
    if (uint64_t(size) > UINT32_MAX)
        throw std::invalid_argument("the input is 4 GiB or larger; the payload header records "
                                    "32-bit sizes only");
    if (opts.properties && !opts.properties->Valid())
        throw std::invalid_argument("lc, lp and pb must each be at most 4, with lc + lp at most 4");
    if (opts.niceLength < 2 || opts.niceLength > 273)
        throw std::invalid_argument("the nice length must be between 2 and 273");
    if (opts.dictionarySize != 0 &&
        (opts.dictionarySize < kMinDictionarySize || opts.dictionarySize > kMaxDictionarySize))
        throw std::invalid_argument("the dictionary size must be between 4 KiB and 1536 MiB");
    const uint32_t dictSize = opts.dictionarySize ? opts.dictionarySize : DefaultDictionarySize(size);
    // Here rather than in a worker, so that a bad combination (say a nice length the match finder
    // can't take) is reported as such.
    if (EncoderMemory(opts, dictSize, opts.properties.value_or(LcLpPb{})) == UINT64_MAX)
        throw std::invalid_argument("liblzma refused the encoder options");
    return dictSize;
}

// How the setting is found: given; every candidate on the whole input (asked for, or an input so
// small that a sample would be half of it); or every candidate on a sample.
enum class Way { Given, Whole, Sampled };

Way WayFor(size_t size, const EncodeOptions &opts)
{
    if (opts.properties)
        return Way::Given;
    return opts.fullSearch || size <= kWholeTrialLimit ? Way::Whole : Way::Sampled;
}

// What both entry points work out first: the dictionary, the way, and the sample if one is taken.
// Starts `stats` afresh once the options have been checked.
struct Plan {
    uint32_t dictSize;
    Way way;
    Sample sample;
};

Plan MakePlan(const uint8_t *data, size_t size, const EncodeOptions &opts, EncodeStats &stats)
{
    Plan plan;
    plan.dictSize = CheckOptions(size, opts);
    plan.way = WayFor(size, opts);
    if (plan.way == Way::Sampled)
        plan.sample = TakeSample(data, size);
    stats = EncodeStats{};
    stats.dictionarySize = plan.dictSize;
    return plan;
}

// The input bytes the choice encodes at most, for progress: none for a given setting.
uint64_t ChoosingBytes(const Plan &plan, size_t size)
{
    const uint64_t n = AutoCandidates().size();
    if (plan.way == Way::Whole)
        return n * size;
    if (plan.way == Way::Sampled)
        return n * (plan.sample.half[0].size() + plan.sample.half[1].size());
    return 0;
}

// The setting the plan's way gives, with the trials in `stats`; with the full search also the
// winner's stream of the whole input.
Choice Choose(const uint8_t *data, size_t size, const EncodeOptions &opts, const Plan &plan,
              EncodeRunner &runner, EncodeStats &stats)
{
    Choice c;
    if (plan.way == Way::Given)
        c.chosen = *opts.properties;
    else if (plan.way == Way::Sampled)
        c = ChooseOnSample(plan.sample, plan.dictSize, runner);
    else
        c = SearchWhole(data, size, plan.dictSize, runner);
    stats.chosen = c.chosen;
    stats.tried = c.tried;
    stats.trialBytes = c.trialBytes;
    stats.trialHalves = c.trialHalves;
    return c;
}

std::vector<uint8_t> EncodeOnce(const uint8_t *data, size_t size, uint32_t dictSize, LcLpPb p,
                                EncodeRunner &runner)
{
    std::vector<EncodeJob> once(1);
    once[0].data = data;
    once[0].size = size;
    once[0].properties = p;
    once[0].dictionarySize = dictSize;
    runner.Run(once);
    return std::move(once[0].stream);
}

} // namespace

LcLpPb ChooseProperties(const uint8_t *data, size_t size, const EncodeOptions &opts,
                        EncodeStats *stats)
{
    EncodeStats local;
    EncodeStats &st = stats ? *stats : local;
    const Plan plan = MakePlan(data, size, opts, st);
    EncodeRunner runner(opts, ChoosingBytes(plan, size));
    return Choose(data, size, opts, plan, runner, st).chosen;
}

std::vector<uint8_t> EncodePayload(const uint8_t *data, size_t size, const EncodeOptions &opts,
                                   EncodeStats *stats)
{
    EncodeStats local;
    EncodeStats &st = stats ? *stats : local;
    const Plan plan = MakePlan(data, size, opts, st);
    // The full search's winner is the stream; any other choice then encodes the input once.
    EncodeRunner runner(opts, ChoosingBytes(plan, size) + (plan.way == Way::Whole ? 0 : size));
    Choice c = Choose(data, size, opts, plan, runner, st);
    if (!c.stream) {
        c.stream = EncodeOnce(data, size, plan.dictSize, c.chosen, runner);
        if (plan.way == Way::Given) {
            st.tried = {{c.chosen, c.stream->size()}};
            st.trialBytes = size;
        }
    }
    return FormPayload(c.chosen, plan.dictSize, uint32_t(size), *c.stream);
}

} // namespace stubpack
