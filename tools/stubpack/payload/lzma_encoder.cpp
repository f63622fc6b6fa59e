#include "lzma_encoder.h"

#include <lzma.h>

#include "lzma_memory.h"
#include "work_pool.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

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

void RunJob(EncodeJob &job, const EncodeOptions &opts)
{
    lzma_options_lzma options = MakeOptions(opts, job.dictionarySize, job.properties);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    s.allocator = LzmaAllocator();
    lzma_ret ret = lzma_raw_encoder(&s, filters);
    if (ret != LZMA_OK)
        throw std::runtime_error(ret == LZMA_MEM_ERROR ? "out of memory for the LZMA encoder"
                                                       : "liblzma refused the encoder options");
    std::vector<uint8_t> out(job.keep ? job.size / 2 + 4096 : size_t(64) << 10);
    size_t outPos = 0;
    size_t counted = 0; // bytes of a trial's stream already dropped from `out`
    size_t inPos = 0;
    // Small enough for progress to move smoothly, and for a stop to take effect at once.
    const size_t chunk = size_t(64) << 10;
    for (;;) {
        if (job.stop.load(std::memory_order_relaxed)) {
            lzma_end(&s);
            return;
        }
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
        const size_t before = outPos;
        outPos = out.size() - s.avail_out;
        if (job.written && outPos != before)
            job.written(out.data() + before, outPos - before);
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

uint64_t EncoderMemory(const EncodeOptions &opts, uint32_t dictionarySize, LcLpPb properties)
{
    lzma_options_lzma o = MakeOptions(opts, dictionarySize, properties);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters);
}

struct EncodeRunner::Aside {
    EncodeJob *job = nullptr;
    uint64_t memory = 0;
    Task task;
};

EncodeRunner::EncodeRunner(const EncodeOptions &opts, uint64_t total) : opts_(opts), total_(total)
{}

EncodeRunner::~EncodeRunner()
{
    StopAside();
}

void EncodeRunner::Report(const std::vector<EncodeJob> *batch)
{
    if (!opts_.progress)
        return;
    uint64_t done = done_;
    if (batch)
        for (const EncodeJob &j : *batch)
            done += j.consumed.load(std::memory_order_relaxed);
    if (aside_)
        done += aside_->job->consumed.load(std::memory_order_relaxed);
    opts_.progress(done, total_);
}

bool EncodeRunner::CanRunAside(uint64_t memory, uint64_t batchMemory) const
{
    const unsigned threads = opts_.threads != 0 ? opts_.threads : UsableCores();
    return !aside_ && WorkRunsBeside() && threads >= 2 && memory < opts_.memoryBudget &&
           batchMemory <= opts_.memoryBudget - memory;
}

void EncodeRunner::StartAside(EncodeJob &job)
{
    if (aside_)
        throw std::logic_error("one job aside at a time");
    aside_.reset(new Aside{&job, EncoderMemory(opts_, job.dictionarySize, job.properties),
                           Task([&job, this] { RunJob(job, opts_); })});
    aside_->task.Start();
}

void EncodeRunner::FinishAside()
{
    if (!aside_)
        return;
    std::exception_ptr failure;
    try {
        aside_->task.Wait([this] { Report(nullptr); });
    } catch (...) {
        failure = std::current_exception();
    }
    done_ += aside_->job->size;
    aside_.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void EncodeRunner::StopAside()
{
    if (!aside_)
        return;
    aside_->job->stop.store(true);
    aside_->task.Drop();
    const uint64_t dropped = aside_->job->consumed.load();
    done_ += dropped;
    total_ += dropped;
    aside_.reset();
}

void EncodeRunner::Run(std::vector<EncodeJob> &jobs, const std::function<void(size_t)> &finished)
{
    const size_t n = jobs.size();
    if (n == 0)
        return;
    unsigned threads = opts_.threads;
    const unsigned asideThreads = aside_ ? 1 : 0;
    if (threads == 0) {
        // The jobs of a batch differ in lc, lp and pb at most, which cost the same.
        const uint64_t perJob = EncoderMemory(opts_, jobs[0].dictionarySize, jobs[0].properties);
        const uint64_t budget = opts_.memoryBudget - (aside_ ? aside_->memory : 0);
        const uint64_t byMemory = std::max<uint64_t>(1, budget / perJob);
        threads = unsigned(std::min<uint64_t>(UsableCores(), byMemory + asideThreads));
    }
    threads = std::max(asideThreads + 1, threads) - asideThreads;
    RunEach(
        n, threads, [&](size_t i) { RunJob(jobs[i], opts_); }, finished, [&] { Report(&jobs); });
    for (const EncodeJob &j : jobs)
        done_ += j.size;
}

} // namespace stubpack
