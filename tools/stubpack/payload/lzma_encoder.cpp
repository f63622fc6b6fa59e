#include "lzma_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#if defined(STUBPACK_THREADS)
#include <condition_variable>
#include <mutex>
#include <thread>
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

void RunJob(EncodeJob &job, const EncodeOptions &opts)
{
    lzma_options_lzma options = MakeOptions(opts, job.dictionarySize, job.properties);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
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

#if defined(STUBPACK_THREADS)
struct EncodeRunner::Aside {
    EncodeJob *job = nullptr;
    uint64_t memory = 0;
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::exception_ptr failure;
};
#else
struct EncodeRunner::Aside {};
#endif

EncodeRunner::EncodeRunner(const EncodeOptions &opts, uint64_t total) : opts_(opts), total_(total)
{
}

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
#if defined(STUBPACK_THREADS)
    if (aside_)
        done += aside_->job->consumed.load(std::memory_order_relaxed);
#endif
    opts_.progress(done, total_);
}

bool EncodeRunner::CanRunAside(uint64_t memory, uint64_t batchMemory) const
{
#if defined(STUBPACK_THREADS)
    const unsigned threads = opts_.threads != 0 ? opts_.threads : UsableCores();
    return !aside_ && threads >= 2 && memory < opts_.memoryBudget &&
           batchMemory <= opts_.memoryBudget - memory;
#else
    (void)memory;
    (void)batchMemory;
    return false;
#endif
}

void EncodeRunner::StartAside(EncodeJob &job)
{
#if defined(STUBPACK_THREADS)
    if (aside_)
        throw std::logic_error("one job aside at a time");
    aside_ = std::make_unique<Aside>();
    Aside &a = *aside_;
    a.job = &job;
    a.memory = EncoderMemory(opts_, job.dictionarySize, job.properties);
    a.thread = std::thread([&a, this] {
        try {
            RunJob(*a.job, opts_);
        } catch (...) {
            a.failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(a.m);
        a.ended = true;
        a.cv.notify_all();
    });
#else
    (void)job;
    throw std::logic_error("no threads to run a job aside");
#endif
}

void EncodeRunner::FinishAside()
{
#if defined(STUBPACK_THREADS)
    if (!aside_)
        return;
    Aside &a = *aside_;
    {
        std::unique_lock<std::mutex> lock(a.m);
        while (!a.ended) {
            a.cv.wait_for(lock, std::chrono::milliseconds(200));
            if (!a.ended) {
                lock.unlock();
                Report(nullptr);
                lock.lock();
            }
        }
    }
    a.thread.join();
    done_ += a.job->size;
    const std::exception_ptr failure = a.failure;
    aside_.reset();
    if (failure)
        std::rethrow_exception(failure);
#endif
}

void EncodeRunner::StopAside()
{
#if defined(STUBPACK_THREADS)
    if (!aside_)
        return;
    aside_->job->stop.store(true);
    aside_->thread.join();
    const uint64_t dropped = aside_->job->consumed.load();
    done_ += dropped;
    total_ += dropped;
    aside_.reset();
#endif
}

void EncodeRunner::Run(std::vector<EncodeJob> &jobs, const std::function<void(size_t)> &finished)
{
    const size_t n = jobs.size();
    if (n == 0)
        return;
#if defined(STUBPACK_THREADS)
    unsigned threads = opts_.threads;
    const unsigned asideThreads = aside_ ? 1 : 0;
    if (threads == 0) {
        // The jobs of a batch differ in lc, lp and pb at most, which cost the same.
        const uint64_t perJob = EncoderMemory(opts_, jobs[0].dictionarySize, jobs[0].properties);
        const uint64_t budget = opts_.memoryBudget - (aside_ ? aside_->memory : 0);
        const uint64_t byMemory = std::max<uint64_t>(1, budget / perJob);
        threads = unsigned(std::min<uint64_t>(UsableCores(), byMemory + asideThreads));
    }
    threads = unsigned(std::min<size_t>(std::max(asideThreads + 1, threads) - asideThreads, n));

    std::atomic<size_t> next{0};
    unsigned running = threads;
    std::vector<size_t> ended; // jobs over that `finished` has not been told of yet
    std::mutex m;
    std::condition_variable cv;
    std::exception_ptr failure;
    auto fail = [&](std::exception_ptr e) { // with m held
        if (!failure)
            failure = e;
        next.store(n);
    };

    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= n)
                break;
            try {
                RunJob(jobs[i], opts_);
                std::lock_guard<std::mutex> lock(m);
                ended.push_back(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                fail(std::current_exception());
            }
            cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(m);
        --running;
        cv.notify_all();
    };

    // The workers encode; the calling thread only waits, tells of ended jobs and reports progress.
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            if (ended.empty() && running != 0)
                cv.wait_for(lock, std::chrono::milliseconds(200));
            // Once every worker is over, this is the last of the ended jobs.
            std::vector<size_t> tell;
            if (!failure)
                tell.swap(ended);
            const bool over = running == 0;
            lock.unlock();
            try {
                for (const size_t i : tell)
                    if (finished)
                        finished(i);
            } catch (...) {
                lock.lock();
                fail(std::current_exception());
                lock.unlock();
            }
            if (over)
                break;
            Report(&jobs);
            lock.lock();
        }
    }
    for (auto &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
#else
    // A C++ runtime without threads (MinGW's win32 thread model): one job after another, which
    // gives the same bytes.
    for (size_t i = 0; i < n; ++i) {
        RunJob(jobs[i], opts_);
        Report(&jobs);
        if (finished)
            finished(i);
    }
#endif
    for (const EncodeJob &j : jobs)
        done_ += j.size;
}

} // namespace stubpack
