#include "payload_encoder.h"

#include "work_pool.h"

#include <functional>
#include <memory>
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
    const uint32_t dictSize = opts.dictionarySize ? opts.dictionarySize
                                                  : DefaultDictionarySize(size);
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
// winner's stream of the whole input. `trialOver` as for ChooseOnSample.
Choice Choose(const uint8_t *data, size_t size, const EncodeOptions &opts, const Plan &plan,
              EncodeRunner &runner, EncodeStats &stats,
              const std::function<void(const std::vector<std::array<size_t, 2>> &)> &trialOver = {})
{
    Choice c;
    if (plan.way == Way::Given)
        c.chosen = *opts.properties;
    else if (plan.way == Way::Sampled)
        c = ChooseOnSample(plan.sample, plan.dictSize, runner, trialOver);
    else
        c = SearchWhole(data, size, plan.dictSize, runner);
    stats.chosen = c.chosen;
    stats.tried = c.tried;
    stats.trialBytes = c.trialBytes;
    stats.trialHalves = c.trialHalves;
    return c;
}

// Carries what one encode writes to the check: the payload's header, then each piece of the
// stream as the encoder's thread writes it. Nothing reaches the check before Begin, since an
// encode that runs ahead of its choice may yet be dropped; from then on the pieces go to the check
// on a line of work of their own, which so keeps up with the encoder on another core.
class CheckFeed {
public:
    CheckFeed(PayloadCheck &check, const std::vector<uint8_t> &header) : check_(check)
    {
        Write(header.data(), header.size());
    }

    void Write(const uint8_t *piece, size_t size)
    {
        PayloadCheck *check = &check_;
        line_.Post([check, bytes = std::vector<uint8_t>(piece, piece + size)] {
            check->Feed(bytes.data(), bytes.size());
        });
    }

    // The encode is the one kept.
    void Begin() { line_.Open(); }
    // The encode is over: waits until the check has had every piece.
    void Close() { line_.Close(); }

private:
    PayloadCheck &check_;
    WorkLine line_;
};

// An encode of the whole input (a batch of one, for EncodeRunner::Run), with what it writes on its
// way to the check when there is one.
struct WholeEncode {
    std::vector<EncodeJob> batch = std::vector<EncodeJob>(1);
    EncodeJob &job = batch[0];
    std::unique_ptr<CheckFeed> feed;

    WholeEncode(const uint8_t *data, size_t size, uint32_t dictSize, LcLpPb p, PayloadCheck *check)
    {
        job.data = data;
        job.size = size;
        job.properties = p;
        job.dictionarySize = dictSize;
        if (check) {
            feed =
                std::make_unique<CheckFeed>(*check, FormPayload(p, dictSize, uint32_t(size), {}));
            CheckFeed *f = feed.get();
            job.written = [f](const uint8_t *piece, size_t n) { f->Write(piece, n); };
        }
    }
};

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
                                   EncodeStats *stats, PayloadCheck *check)
{
    EncodeStats local;
    EncodeStats &st = stats ? *stats : local;
    const Plan plan = MakePlan(data, size, opts, st);
    // Declared before the runner, whose end stops the encode aside that may still use it.
    std::unique_ptr<WholeEncode> whole;
    // The full search's winner is the stream; any other choice then encodes the input once, and a
    // sampled one may first guess.
    const uint64_t guessBytes = 2 * uint64_t(plan.sample.hint.size());
    EncodeRunner runner(opts, ChoosingBytes(plan, size) + guessBytes +
                                  (plan.way == Way::Whole ? 0 : size));

    // While the sample's trials run, the whole input is encoded aside: with (3,0,2) from the
    // start, with the guess once made, then with the setting the trials point to, started over
    // whenever that changes.
    const bool ahead =
        plan.way == Way::Sampled &&
        runner.CanRunAside(EncoderMemory(opts, plan.dictSize, LcLpPb{}),
                           EncoderMemory(opts, TrialDictionarySize(plan.sample, plan.dictSize),
                                         LcLpPb{}));
    auto encodeAhead = [&](LcLpPb p) {
        runner.StopAside();
        whole = std::make_unique<WholeEncode>(data, size, plan.dictSize, p, check);
        runner.StartAside(whole->job);
        ++st.wholeEncodes;
    };
    if (ahead) {
        encodeAhead(LcLpPb{});
        const LcLpPb guess = GuessChoice(plan.sample, plan.dictSize, runner);
        if (!(guess == whole->job.properties))
            encodeAhead(guess);
    } else {
        runner.Skip(guessBytes);
    }

    Choice c = Choose(data, size, opts, plan, runner, st, [&](const auto &sizes) {
        if (ahead && LeadTurnsFrom(sizes, whole->job.properties))
            encodeAhead(LeadingCandidate(sizes));
    });
    if (c.stream) {
        st.wholeEncodes = unsigned(c.tried.size());
        std::vector<uint8_t> payload =
            FormPayload(c.chosen, plan.dictSize, uint32_t(size), *c.stream);
        if (check)
            check->Feed(payload.data(), payload.size());
        return payload;
    }
    if (ahead) {
        if (!(c.chosen == whole->job.properties))
            encodeAhead(c.chosen);
        if (whole->feed)
            whole->feed->Begin();
        runner.FinishAside();
    } else {
        whole = std::make_unique<WholeEncode>(data, size, plan.dictSize, c.chosen, check);
        if (whole->feed)
            whole->feed->Begin();
        runner.Run(whole->batch);
        ++st.wholeEncodes;
    }
    if (whole->feed)
        whole->feed->Close();
    if (plan.way == Way::Given) {
        st.tried = {{c.chosen, whole->job.stream.size()}};
        st.trialBytes = size;
    }
    return FormPayload(c.chosen, plan.dictSize, uint32_t(size), whole->job.stream);
}

} // namespace stubpack
