// Raw LZMA1 encodes with liblzma, the one job that every way of making a payload runs: the
// encoder's settings, and a runner that runs a batch of encodes, several at once where threads
// and memory allow, and one encode aside beside them, with progress over all of them; the work
// pool (work_pool.h) runs them. The stream has no end marker; the declared size in the payload
// header ends it.
#ifndef STUBPACK_LZMA_ENCODER_H
#define STUBPACK_LZMA_ENCODER_H

#include "payload_format.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace stubpack {

// liblzma's encoder refuses larger dictionaries.
constexpr uint32_t kMaxDictionarySize = (1u << 30) + (1u << 29);

// The smallest 2^n or 2^n + 2^(n-1) at least as large as the input and kMinDictionarySize, at most
// kMaxDictionarySize.
uint32_t DefaultDictionarySize(uint64_t inputSize);

enum class MatchFinder { HC3, HC4, BT2, BT3, BT4 };
enum class Mode { Fast, Normal };

struct EncodeOptions {
    // Unset: the AutoCandidates() entries encode the sample (TakeSample), ChooseFromTrials picks
    // one, and that one encodes the input: the whole input is encoded once. An input of up to
    // kWholeTrialLimit bytes is searched as with fullSearch.
    std::optional<LcLpPb> properties;
    // With properties unset: every AutoCandidates() entry encodes the whole input and the smallest
    // stream is kept (the first on a tie), for the last bytes at six times the work.
    bool fullSearch = false;
    // 0: DefaultDictionarySize(size).
    uint32_t dictionarySize = 0;
    uint32_t niceLength = 273;
    MatchFinder matchFinder = MatchFinder::BT4;
    uint32_t depth = 512; // xz -9e's; 0: liblzma chooses from the match finder and nice length
    Mode mode = Mode::Normal;
    // Encoders run at once when there are several (the sample's trials, or the full search's
    // candidates); 0: as many as the cores this process may run on and memoryBudget allow.
    unsigned threads = 0;
    // Bytes the concurrent encoders may take together; one encoder always runs.
    uint64_t memoryBudget = uint64_t(4) << 30;
    // Called now and then from the calling thread with input bytes consumed over bytes to consume
    // (summed over every encode: trials and the final one, or the candidates).
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// The bytes one encoder of these settings takes; UINT64_MAX when liblzma refuses the settings.
uint64_t EncoderMemory(const EncodeOptions &opts, uint32_t dictionarySize, LcLpPb properties);

// One encode: a raw LZMA1 stream of `size` bytes at `data`, with the runner's search settings,
// `properties` and `dictionarySize`. A trial (keep false) leaves only the stream's length.
struct EncodeJob {
    const uint8_t *data = nullptr;
    size_t size = 0;
    LcLpPb properties;
    uint32_t dictionarySize = 0;
    bool keep = true;
    // When set, given each piece of the stream as soon as the encoder has written it, on the
    // encoding thread.
    std::function<void(const uint8_t *piece, size_t size)> written;
    std::vector<uint8_t> stream;
    size_t streamSize = 0;
    std::atomic<uint64_t> consumed{0}; // input read so far, for progress
    std::atomic<bool> stop{false};     // set to end the encode early, its stream unfinished
};

// Runs batches of jobs under one set of options, with progress over `total` input bytes planned
// for all of them, and beside them at most one job aside. The bytes a job gives do not depend on
// how many ran at once.
class EncodeRunner {
public:
    EncodeRunner(const EncodeOptions &opts, uint64_t total);
    ~EncodeRunner(); // stops the job aside, if one still runs

    // Runs every job; several at once where the pool runs work beside (work_pool.h) and the
    // options' threads and memory budget allow, one thread fewer while a job runs aside. Throws
    // std::runtime_error when liblzma fails (the first failure, once every started job is over).
    // `finished`, when set, is called on the calling thread with the index of each job as it
    // ends, while the others still run; an exception it throws ends the run as a failure does.
    void Run(std::vector<EncodeJob> &jobs, const std::function<void(size_t)> &finished = {});

    // Whether a job can run aside: the pool runs work beside the calling thread, the options give
    // at least two threads (the job aside and the batches beside it), and the memory budget has
    // room for its encoder (`memory` bytes) and one of the batches' (`batchMemory`) at once.
    bool CanRunAside(uint64_t memory, uint64_t batchMemory) const;
    // Starts `job` as the pool's task aside (CanRunAside must hold; no other job aside). It must
    // outlive its run: until FinishAside or StopAside, or the runner's end.
    void StartAside(EncodeJob &job);
    // Waits for the job aside to end, reporting progress; throws its failure.
    void FinishAside();
    // Ends the job aside early and drops its work (counted as done and planned alike, so that
    // progress does not go back).
    void StopAside();

    // Counts work planned in `total` that turned out not to be needed.
    void Skip(uint64_t bytes) { done_ += bytes; }

private:
    struct Aside;
    // Progress: done_, the jobs of a batch still running and the job aside.
    void Report(const std::vector<EncodeJob> *batch);

    const EncodeOptions &opts_;
    uint64_t total_;
    uint64_t done_ = 0;
    std::unique_ptr<Aside> aside_;
};

} // namespace stubpack

#endif
