#include "payload_encoder.h"

#include "bytes.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#if defined(_GLIBCXX_HAS_GTHREADS)
#include <condition_variable>
#include <mutex>
#include <thread>
#define STUBPACK_THREADS 1
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace stubpack {

namespace {

lzma_match_finder ToLzma(MatchFinder mf)
{
    switch (mf) {
    case MatchFinder::HC3: return LZMA_MF_HC3;
    case MatchFinder::HC4: return LZMA_MF_HC4;
    case MatchFinder::BT2: return LZMA_MF_BT2;
    case MatchFinder::BT3: return LZMA_MF_BT3;
    case MatchFinder::BT4: return LZMA_MF_BT4;
    }
    return LZMA_MF_BT4;
}

lzma_options_lzma MakeOptions(const EncodeOptions &opts, uint32_t dictSize, LcLpPb p)
{
    lzma_options_lzma o;
    if (lzma_lzma_preset(&o, 9 | LZMA_PRESET_EXTREME))
        throw std::runtime_error("liblzma has no preset 9e");
    o.dict_size = dictSize;
    o.mf = ToLzma(opts.matchFinder);
    o.nice_len = opts.niceLength;
    o.depth = opts.depth;
    o.mode = opts.mode == Mode::Fast ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
    o.lc = p.lc;
    o.lp = p.lp;
    o.pb = p.pb;
    o.ext_flags = 0; // no end marker: the declared size ends the stream
    o.ext_size_low = UINT32_MAX;
    o.ext_size_high = UINT32_MAX;
    return o;
}

uint64_t EncoderMemory(const lzma_options_lzma &o)
{
    lzma_options_lzma copy = o;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &copy}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters);
}

// One encode: a raw LZMA1 stream of `size` bytes at `data`. A trial keeps only the stream's
// length. `consumed` follows the input read so far, for progress.
struct Job {
    const uint8_t *data = nullptr;
    size_t size = 0;
    lzma_options_lzma options{};
    bool keep = true;
    std::vector<uint8_t> stream;
    size_t streamSize = 0;
    std::atomic<uint64_t> consumed{0};
};

void RunJob(Job &job)
{
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &job.options},
                                    {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_encoder(&s, filters);
    if (ret != LZMA_OK)
        throw std::runtime_error(ret == LZMA_MEM_ERROR ? "out of memory for the LZMA encoder"
                                                       : "liblzma refused the encoder options");
    std::vector<uint8_t> out(job.keep ? job.size / 2 + 4096 : size_t(64) << 10);
    size_t outPos = 0;
    size_t counted = 0; // bytes of a trial's stream already dropped from `out`
    size_t inPos = 0;
    const size_t chunk = size_t(64) << 10; // small enough for progress to move smoothly
    for (;;) {
        if (s.avail_in == 0 && inPos < job.size) {
            s.next_in = job.data + inPos;
            s.avail_in = std::min(chunk, job.size - inPos);
            inPos += s.avail_in;
        }
        if (outPos == out.size()) {
            if (job.keep) {
                out.resize(out.size() + out.size() / 2 + 4096);
            } else {
                counted += outPos;
                outPos = 0;
            }
        }
        s.next_out = out.data() + outPos;
        s.avail_out = out.size() - outPos;
        const lzma_action action = (inPos == job.size && s.avail_in == 0) ? LZMA_FINISH : LZMA_RUN;
        ret = lzma_code(&s, action);
        outPos = out.size() - s.avail_out;
        job.consumed.store(s.total_in, std::memory_order_relaxed);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK) {
            lzma_end(&s);
            throw std::runtime_error(ret == LZMA_MEM_ERROR ? "out of memory in the LZMA encoder"
                                                           : "the LZMA encoder failed");
        }
    }
    lzma_end(&s);
    job.streamSize = counted + outPos;
    if (job.keep) {
        out.resize(outPos);
        job.stream = std::move(out);
    }
}

#if defined(STUBPACK_THREADS)
// The cores this process may run on: under taskset or a container's CPU set that is fewer than
// the machine has, and more encoders than cores only slow each other down.
unsigned UsableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}
#endif

// Everything EncodePayload runs, in one or two rounds of jobs, with progress over all of them.
class Runner {
public:
    Runner(const EncodeOptions &opts, uint64_t total) : opts_(opts), total_(total) {}

    // Runs every job; several at once where threads and memory allow (`perJob` bytes each).
    void Run(std::vector<Job> &jobs, uint64_t perJob)
    {
        const size_t n = jobs.size();
#if defined(STUBPACK_THREADS)
        unsigned threads = opts_.threads;
        if (threads == 0) {
            const uint64_t byMemory = std::max<uint64_t>(1, opts_.memoryBudget / perJob);
            threads = unsigned(std::min<uint64_t>(UsableCores(), byMemory));
        }
        threads = unsigned(std::min<size_t>(threads, n));

        std::atomic<size_t> next{0};
        std::atomic<unsigned> running{threads};
        std::mutex m;
        std::condition_variable cv;
        std::exception_ptr failure;

        auto worker = [&] {
            for (;;) {
                const size_t i = next.fetch_add(1);
                if (i >= n)
                    break;
                try {
                    RunJob(jobs[i]);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(m);
                    if (!failure)
                        failure = std::current_exception();
                    next.store(n);
                }
            }
            std::lock_guard<std::mutex> lock(m);
            --running;
            cv.notify_all();
        };

        // The workers encode; the calling thread only waits and reports progress.
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(worker);
        {
            std::unique_lock<std::mutex> lock(m);
            while (running != 0) {
                cv.wait_for(lock, std::chrono::milliseconds(200));
                if (opts_.progress && running != 0) {
                    uint64_t done = done_;
                    for (const Job &j : jobs)
                        done += j.consumed.load(std::memory_order_relaxed);
                    lock.unlock();
                    opts_.progress(done, total_);
                    lock.lock();
                }
            }
        }
        for (auto &t : pool)
            t.join();
        if (failure)
            std::rethrow_exception(failure);
#else
        // A C++ runtime without threads (MinGW's win32 thread model): one job after another,
        // which gives the same bytes.
        (void)perJob;
        uint64_t done = done_;
        for (size_t i = 0; i < n; ++i) {
            RunJob(jobs[i]);
            done += jobs[i].size;
            if (opts_.progress)
                opts_.progress(done, total_);
        }
#endif
        for (const Job &j : jobs)
            done_ += j.size;
    }

    // Counts work planned in `total` that turned out not to be needed.
    void Skip(uint64_t bytes) { done_ += bytes; }

private:
    const EncodeOptions &opts_;
    uint64_t total_;
    uint64_t done_ = 0;
};

// Whether a trial stream of `size` bytes is smaller than (3,0,2)'s `reference` by the margin; in
// whole thousandths, so that every platform decides alike.
bool ClearsMargin(size_t size, size_t reference)
{
    return uint64_t(size) * 1000 <= uint64_t(reference) * (1000 - kChoiceMarginPerMille);
}

} // namespace

uint32_t DefaultDictionarySize(uint64_t inputSize)
{
    // The smallest 2^n or 2^n + 2^(n-1) that holds the input: the sizes that xz and other .lzma
    // readers take as plausible, so the payload can be examined with them.
    const uint64_t need = std::max<uint64_t>(inputSize, kMinDictionarySize);
    for (uint64_t d = kMinDictionarySize;; d *= 2) {
        if (d >= need)
            return uint32_t(d);
        if (d + d / 2 >= need)
            return uint32_t(std::min<uint64_t>(d + d / 2, kMaxDictionarySize));
        if (d + d / 2 >= kMaxDictionarySize)
            return kMaxDictionarySize;
    }
}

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
    const size_t total = std::min(size / 2, std::max(size / kSampleFraction, kMinSampleSize));
    const size_t count = std::max<size_t>(2, total / kSamplePieceSize);
    const size_t piece = (total / count) & ~size_t(15);
    for (size_t k = 0; k < count && piece != 0; ++k) {
        const size_t at = size_t(uint64_t(size - piece) * k / (count - 1)) & ~size_t(15);
        sample.half[k % 2].insert(sample.half[k % 2].end(), data + at, data + at + piece);
    }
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
    for (size_t i = 1; i < sizes.size(); ++i)
        if (clears(i, 0) && clears(i, 1) && (best == 0 || both(i) < both(best)))
            best = i;
    return candidates[best];
}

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
    if (EncoderMemory(MakeOptions(opts, dictSize, opts.properties.value_or(LcLpPb{}))) == UINT64_MAX)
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

// Every candidate on the first half of the sample; on the second only (3,0,2) and those that
// cleared the margin on the first, since no other can be chosen (often none, and the second half
// costs nothing). Fills the trial part of `stats`.
LcLpPb ChooseOnSample(const Sample &sample, const EncodeOptions &opts, uint32_t dictSize,
                      Runner &runner, EncodeStats &stats)
{
    const std::vector<LcLpPb> &candidates = AutoCandidates();
    const uint32_t trialDict = std::min(
        dictSize, DefaultDictionarySize(std::max(sample.half[0].size(), sample.half[1].size())));
    const uint64_t perTrial = EncoderMemory(MakeOptions(opts, trialDict, candidates[0]));
    std::vector<std::array<size_t, 2>> halves(candidates.size(), {0, 0});
    for (int h = 0; h < 2; ++h) {
        std::vector<size_t> which;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (h == 0 || i == 0 || ClearsMargin(halves[i][0], halves[0][0]))
                which.push_back(i);
        if (h == 1 && which.size() == 1)
            which.clear();
        std::vector<Job> trials(which.size());
        for (size_t k = 0; k < which.size(); ++k) {
            trials[k].data = sample.half[h].data();
            trials[k].size = sample.half[h].size();
            trials[k].options = MakeOptions(opts, trialDict, candidates[which[k]]);
            trials[k].keep = false;
        }
        runner.Run(trials, perTrial);
        for (size_t k = 0; k < which.size(); ++k)
            halves[which[k]][h] = trials[k].streamSize;
        runner.Skip(sample.half[h].size() * (candidates.size() - which.size()));
    }
    for (size_t i = 0; i < candidates.size(); ++i)
        stats.tried.emplace_back(candidates[i], halves[i][0]);
    stats.trialBytes = sample.half[0].size();
    stats.trialHalves = halves;
    return ChooseFromTrials(halves);
}

// Every candidate on the whole input; the smallest stream (the first on a tie) and its setting.
std::pair<LcLpPb, std::vector<uint8_t>> SearchWhole(const uint8_t *data, size_t size,
                                                    const EncodeOptions &opts, uint32_t dictSize,
                                                    Runner &runner, EncodeStats &stats)
{
    const std::vector<LcLpPb> &candidates = AutoCandidates();
    std::vector<Job> jobs(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        jobs[i].data = data;
        jobs[i].size = size;
        jobs[i].options = MakeOptions(opts, dictSize, candidates[i]);
    }
    runner.Run(jobs, EncoderMemory(jobs[0].options));
    size_t best = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        stats.tried.emplace_back(candidates[i], jobs[i].streamSize);
        if (jobs[i].streamSize < jobs[best].streamSize)
            best = i;
    }
    stats.trialBytes = size;
    return {candidates[best], std::move(jobs[best].stream)};
}

std::vector<uint8_t> EncodeOnce(const uint8_t *data, size_t size, const EncodeOptions &opts,
                                uint32_t dictSize, LcLpPb p, Runner &runner)
{
    std::vector<Job> once(1);
    once[0].data = data;
    once[0].size = size;
    once[0].options = MakeOptions(opts, dictSize, p);
    runner.Run(once, EncoderMemory(once[0].options));
    return std::move(once[0].stream);
}

// The setting the plan's way gives, filling the trial part of `stats`; with the full search also
// the winner's stream of the whole input, which needs no further encode.
std::pair<LcLpPb, std::optional<std::vector<uint8_t>>> Choose(const uint8_t *data, size_t size,
                                                             const EncodeOptions &opts,
                                                             const Plan &plan, Runner &runner,
                                                             EncodeStats &stats)
{
    if (plan.way == Way::Given)
        return {*opts.properties, std::nullopt};
    if (plan.way == Way::Sampled)
        return {ChooseOnSample(plan.sample, opts, plan.dictSize, runner, stats), std::nullopt};
    return SearchWhole(data, size, opts, plan.dictSize, runner, stats);
}

} // namespace

LcLpPb ChooseProperties(const uint8_t *data, size_t size, const EncodeOptions &opts,
                        EncodeStats *stats)
{
    EncodeStats local;
    EncodeStats &st = stats ? *stats : local;
    const Plan plan = MakePlan(data, size, opts, st);
    Runner runner(opts, ChoosingBytes(plan, size));
    st.chosen = Choose(data, size, opts, plan, runner, st).first;
    return st.chosen;
}

std::vector<uint8_t> EncodePayload(const uint8_t *data, size_t size, const EncodeOptions &opts,
                                   EncodeStats *stats)
{
    EncodeStats local;
    EncodeStats &st = stats ? *stats : local;
    const Plan plan = MakePlan(data, size, opts, st);
    // The full search's winner is the stream; any other choice then encodes the input once.
    Runner runner(opts, ChoosingBytes(plan, size) + (plan.way == Way::Whole ? 0 : size));
    auto [chosen, stream] = Choose(data, size, opts, plan, runner, st);
    st.chosen = chosen;
    if (!stream) {
        stream = EncodeOnce(data, size, opts, plan.dictSize, chosen, runner);
        if (plan.way == Way::Given) {
            st.tried = {{chosen, stream->size()}};
            st.trialBytes = size;
        }
    }

    std::vector<uint8_t> out(kPayloadHeaderSize + stream->size());
    out[0] = chosen.PropertiesByte();
    Put32(out, 1, plan.dictSize);
    Put32(out, 5, uint32_t(size));
    Put32(out, 9, 0);
    std::copy(stream->begin(), stream->end(), out.begin() + kPayloadHeaderSize);
    return out;
}

std::optional<PayloadHeader> ParsePayloadHeader(const uint8_t *data, size_t size)
{
    if (size < kPayloadHeaderSize)
        return std::nullopt;
    PayloadHeader h;
    h.properties = data[0];
    h.propertiesInRange = data[0] < 9 * 5 * 5;
    h.split.pb = data[0] / 45u;
    h.split.lp = data[0] % 45u / 9u;
    h.split.lc = data[0] % 9u;
    h.dictionarySize = Le32(data + 1);
    h.declaredSize = Le32(data + 5);
    h.sizeHigh = Le32(data + 9);
    h.streamLength = size - kPayloadHeaderSize;
    return h;
}

std::optional<std::vector<uint8_t>> DecodePayload(const uint8_t *data, size_t size,
                                                  std::string *error)
{
    auto fail = [error](const std::string &why) -> std::optional<std::vector<uint8_t>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<PayloadHeader> h = ParsePayloadHeader(data, size);
    if (!h)
        return fail("the payload is shorter than its 13-byte header");
    if (!h->propertiesInRange)
        return fail("the properties byte " + std::to_string(h->properties) +
                    " is not below 225");
    if (h->sizeHigh != 0)
        return fail("the high half of the size is not 0");
    if (h->split.lc + h->split.lp > 4)
        return fail("lc + lp is above 4 (lc=" + std::to_string(h->split.lc) +
                    " lp=" + std::to_string(h->split.lp) + "), which the stub's decoder refuses");
    const uint32_t declared = h->declaredSize;
    std::vector<uint8_t> out;
    if (declared == 0)
        return out;

    // Told the size, the decoder accepts the stream only when it ends exactly there (an end marker
    // only directly after the last byte), as the stub's does.
    lzma_options_lzma o = {};
    o.dict_size = std::max(declared, kMinDictionarySize);
    o.lc = h->split.lc;
    o.lp = h->split.lp;
    o.pb = h->split.pb;
    o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    o.ext_size_low = declared;
    o.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&s, filters);
    if (ret != LZMA_OK)
        return fail(ret == LZMA_MEM_ERROR ? "out of memory for the LZMA decoder"
                                          : "liblzma refused the decoder options");
    s.next_in = data + kPayloadHeaderSize;
    s.avail_in = h->streamLength;
    // Grown as it fills, so a damaged header that declares gigabytes costs only what decodes. Once
    // it is full the decoder may need one more call, with no room, to find the stream's end; with
    // nothing left to read it stops with LZMA_BUF_ERROR.
    const size_t step = size_t(8) << 20;
    while (ret == LZMA_OK) {
        if (s.avail_out == 0 && out.size() < declared) {
            const size_t before = out.size();
            out.resize(std::min<size_t>(declared, before + step));
            s.next_out = out.data() + before;
            s.avail_out = out.size() - before;
        }
        ret = lzma_code(&s, LZMA_RUN);
    }
    const uint64_t decoded = s.total_out;
    lzma_end(&s);
    if (ret == LZMA_STREAM_END && decoded == declared)
        return out;
    const std::string at = " after " + std::to_string(decoded) + " of " +
                           std::to_string(declared) + " bytes";
    if (ret == LZMA_MEM_ERROR)
        return fail("out of memory in the LZMA decoder");
    if (ret == LZMA_DATA_ERROR && decoded == declared)
        return fail("the stream does not end at the declared size of " + std::to_string(declared) +
                    " bytes: the stream or its size is damaged");
    if (ret == LZMA_DATA_ERROR)
        return fail("the stream is damaged, or has an end marker," + at);
    return fail("the stream ends" + at);
}

} // namespace stubpack
