#include "payload_encoder.h"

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
#endif

namespace stubpack {

namespace {

void PutLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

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

// One raw LZMA1 stream; `consumed` follows the input read so far.
std::vector<uint8_t> EncodeStream(const uint8_t *data, size_t size, lzma_options_lzma o,
                                  std::atomic<uint64_t> &consumed)
{
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_encoder(&s, filters);
    if (ret != LZMA_OK)
        throw std::runtime_error(ret == LZMA_MEM_ERROR ? "out of memory for the LZMA encoder"
                                                       : "liblzma refused the encoder options");
    std::vector<uint8_t> out(size / 2 + 4096);
    size_t outPos = 0;
    size_t inPos = 0;
    const size_t chunk = size_t(64) << 10; // small enough for progress to move smoothly
    for (;;) {
        if (s.avail_in == 0 && inPos < size) {
            s.next_in = data + inPos;
            s.avail_in = std::min(chunk, size - inPos);
            inPos += s.avail_in;
        }
        if (outPos == out.size())
            out.resize(out.size() + out.size() / 2 + 4096);
        s.next_out = out.data() + outPos;
        s.avail_out = out.size() - outPos;
        const lzma_action action = (inPos == size && s.avail_in == 0) ? LZMA_FINISH : LZMA_RUN;
        ret = lzma_code(&s, action);
        outPos = out.size() - s.avail_out;
        consumed.store(s.total_in, std::memory_order_relaxed);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK) {
            lzma_end(&s);
            throw std::runtime_error(ret == LZMA_MEM_ERROR ? "out of memory in the LZMA encoder"
                                                           : "the LZMA encoder failed");
        }
    }
    lzma_end(&s);
    out.resize(outPos);
    return out;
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

std::vector<uint8_t> EncodePayload(const uint8_t *data, size_t size, const EncodeOptions &opts,
                                   EncodeStats *stats)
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

    uint32_t dictSize = opts.dictionarySize;
    if (dictSize == 0)
        dictSize = DefaultDictionarySize(size);

    const std::vector<LcLpPb> candidates =
        opts.properties ? std::vector<LcLpPb>{*opts.properties} : AutoCandidates();
    const size_t n = candidates.size();

    // Validate once on the main thread so a bad combination (say a nice length the match finder
    // can't take) is reported as such rather than from a worker.
    const uint64_t perEncoder = EncoderMemory(MakeOptions(opts, dictSize, candidates[0]));
    if (perEncoder == UINT64_MAX)
        throw std::invalid_argument("liblzma refused the encoder options");

    std::vector<std::vector<uint8_t>> streams(n);
    std::vector<std::atomic<uint64_t>> consumed(n);
    for (auto &c : consumed)
        c.store(0);
#if defined(STUBPACK_THREADS)
    unsigned threads = opts.threads;
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
        const uint64_t byMemory = std::max<uint64_t>(1, opts.memoryBudget / perEncoder);
        threads = unsigned(std::min<uint64_t>(threads, byMemory));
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
                streams[i] =
                    EncodeStream(data, size, MakeOptions(opts, dictSize, candidates[i]), consumed[i]);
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
        const uint64_t total = uint64_t(size) * n;
        while (running != 0) {
            cv.wait_for(lock, std::chrono::milliseconds(200));
            if (opts.progress && running != 0) {
                uint64_t done = 0;
                for (auto &c : consumed)
                    done += c.load(std::memory_order_relaxed);
                lock.unlock();
                opts.progress(done, total);
                lock.lock();
            }
        }
    }
    for (auto &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);

#else
    // A C++ runtime without threads (MinGW's win32 thread model): one candidate after another,
    // which gives the same bytes.
    for (size_t i = 0; i < n; ++i) {
        streams[i] = EncodeStream(data, size, MakeOptions(opts, dictSize, candidates[i]), consumed[i]);
        if (opts.progress)
            opts.progress(uint64_t(size) * (i + 1), uint64_t(size) * n);
    }
#endif

    size_t best = 0;
    for (size_t i = 1; i < n; ++i)
        if (streams[i].size() < streams[best].size())
            best = i;

    if (stats) {
        stats->chosen = candidates[best];
        stats->dictionarySize = dictSize;
        stats->tried.clear();
        for (size_t i = 0; i < n; ++i)
            stats->tried.emplace_back(candidates[i], streams[i].size());
    }

    std::vector<uint8_t> out(kPayloadHeaderSize + streams[best].size());
    out[0] = candidates[best].PropertiesByte();
    PutLe32(&out[1], dictSize);
    PutLe32(&out[5], uint32_t(size));
    PutLe32(&out[9], 0);
    std::copy(streams[best].begin(), streams[best].end(), out.begin() + kPayloadHeaderSize);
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
    h.dictionarySize = GetLe32(data + 1);
    h.declaredSize = GetLe32(data + 5);
    h.sizeHigh = GetLe32(data + 9);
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

    lzma_options_lzma o = {};
    o.dict_size = std::max(declared, kMinDictionarySize);
    o.lc = h->split.lc;
    o.lp = h->split.lp;
    o.pb = h->split.pb;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&s, filters);
    if (ret != LZMA_OK)
        return fail(ret == LZMA_MEM_ERROR ? "out of memory for the LZMA decoder"
                                          : "liblzma refused the decoder options");
    s.next_in = data + kPayloadHeaderSize;
    s.avail_in = h->streamLength;
    // Grown as it fills, so a damaged header that declares gigabytes costs only what decodes.
    const size_t step = size_t(8) << 20;
    while (out.size() < declared) {
        const size_t before = out.size();
        out.resize(std::min<size_t>(declared, before + step));
        s.next_out = out.data() + before;
        s.avail_out = out.size() - before;
        do {
            ret = lzma_code(&s, LZMA_RUN);
        } while (ret == LZMA_OK && s.avail_out != 0 && s.avail_in != 0);
        if (ret != LZMA_OK || s.avail_out != 0)
            break;
    }
    const uint64_t decoded = s.total_out;
    lzma_end(&s);
    if (decoded == declared)
        return out;
    const std::string at = " after " + std::to_string(decoded) + " of " +
                           std::to_string(declared) + " bytes";
    if (ret == LZMA_STREAM_END)
        return fail("the stream has an end marker" + at);
    if (ret == LZMA_DATA_ERROR)
        return fail("the stream is damaged" + at);
    if (ret == LZMA_MEM_ERROR)
        return fail("out of memory in the LZMA decoder");
    return fail("the stream ends" + at);
}

} // namespace stubpack
