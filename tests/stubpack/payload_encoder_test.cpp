// The payload encoder and decoder, against liblzma's own decoders, the LZMA SDK's lzma_alone and
// xz.
#include "payload_check.h"
#include "payload_encoder.h"
#include "work_pool.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "test_util.h"

using stubpack::DecodePayload;
using stubpack::EncodeOptions;
using stubpack::EncodePayload;
using stubpack::FormOptionsBlock;
using stubpack::LcLpPb;
using stubpack::ParsePayloadHeader;
using namespace testutil;

namespace {

// What the stub's loop sees once its buffer is full, given one byte more room: an end marker
// right there makes liblzma report LZMA_STREAM_END without producing the extra byte.
bool HasEndMarkerAfterDeclaredSize(const std::vector<uint8_t> &payload)
{
    const auto h = stubpack::ParsePayloadHeader(payload.data(), payload.size());
    lzma_options_lzma o = {};
    o.dict_size = std::max<uint32_t>(h->declaredSize, 4096);
    o.lc = h->split.lc;
    o.lp = h->split.lp;
    o.pb = h->split.pb;
    const lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_decoder(&s, f), LZMA_OK);
    std::vector<uint8_t> out(size_t(h->declaredSize) + 1);
    s.next_in = payload.data() + 13;
    s.avail_in = payload.size() - 13;
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret ret;
    do {
        ret = lzma_code(&s, LZMA_RUN);
    } while (ret == LZMA_OK && s.avail_in != 0 && s.avail_out != 0);
    const bool marker = ret == LZMA_STREAM_END && s.total_out == h->declaredSize;
    lzma_end(&s);
    return marker;
}

struct Input {
    const char *name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> Inputs()
{
    std::vector<Input> v;
    v.push_back({"one byte", {0x4d}});
    v.push_back({"zeros", std::vector<uint8_t>(70000, 0)});
    v.push_back({"random", RandomBytes(50000, 7)});
    v.push_back({"text", TextLike(200000, 3)});
    // Longer than the minimum dictionary, so matches cross it.
    std::vector<uint8_t> repeat = RandomBytes(3000, 9);
    for (int i = 0; i < 5; ++i)
        repeat.insert(repeat.end(), repeat.begin(), repeat.begin() + 3000);
    v.push_back({"repeats past 4 KiB", repeat});
    return v;
}

TEST(PayloadEncoder, HeaderAndRoundTripForEachSetting)
{
    std::vector<std::optional<LcLpPb>> settings = {std::nullopt};
    for (const LcLpPb &p : stubpack::AutoCandidates())
        settings.push_back(p);
    settings.push_back(LcLpPb{0, 4, 4});
    settings.push_back(LcLpPb{4, 0, 0});
    for (const Input &in : Inputs()) {
        for (const auto &setting : settings) {
            SCOPED_TRACE(std::string(in.name) + " " +
                         (setting ? std::to_string(setting->lc) + std::to_string(setting->lp) +
                                        std::to_string(setting->pb)
                                  : "auto"));
            EncodeOptions opts;
            opts.properties = setting;
            stubpack::EncodeStats stats;
            stubpack::PayloadCheck check(in.bytes.data(), in.bytes.size());
            const std::vector<uint8_t> p =
                EncodePayload(in.bytes.data(), in.bytes.size(), opts, &stats, &check);
            ASSERT_GE(p.size(), 13u);
            std::string checkWhy;
            EXPECT_EQ(check.Finish(p.data(), p.size(), &checkWhy),
                      stubpack::PayloadCheck::Outcome::Same)
                << checkWhy;
            if (setting) {
                EXPECT_EQ(p[0], setting->lc + 9 * setting->lp + 45 * setting->pb);
            }
            EXPECT_EQ(p[0], stats.chosen.PropertiesByte());
            EXPECT_EQ(Le32(p, 1), stubpack::DefaultDictionarySize(in.bytes.size()));
            EXPECT_EQ(Le32(p, 5), in.bytes.size());
            EXPECT_EQ(Le32(p, 9), 0u);
            std::string why;
            const auto back = DecodePayload(p.data(), p.size(), &why);
            ASSERT_TRUE(back) << why;
            EXPECT_EQ(*back, in.bytes);
            EXPECT_FALSE(HasEndMarkerAfterDeclaredSize(p));
        }
    }
}

TEST(PayloadEncoder, FullSearchKeepsTheSmallestCandidateWhateverTheThreadCount)
{
    const std::vector<uint8_t> data = TextLike(300000, 11);
    EncodeOptions one;
    one.fullSearch = true;
    one.threads = 1;
    EncodeOptions many = one;
    many.threads = 6;
    stubpack::EncodeStats stats;
    const std::vector<uint8_t> a = EncodePayload(data.data(), data.size(), one, &stats);
    const std::vector<uint8_t> b = EncodePayload(data.data(), data.size(), many);
    EXPECT_EQ(a, b);
    ASSERT_EQ(stats.tried.size(), stubpack::AutoCandidates().size());
    size_t smallest = SIZE_MAX;
    for (const auto &t : stats.tried) {
        EncodeOptions fixed;
        fixed.properties = t.first;
        const std::vector<uint8_t> alone = EncodePayload(data.data(), data.size(), fixed);
        EXPECT_EQ(alone.size(), 13 + t.second);
        smallest = std::min(smallest, alone.size());
    }
    EXPECT_EQ(a.size(), smallest);
}

// 32-bit little-endian words, mostly below 4096: a table whose byte position within the word says
// what the byte is, which lp=2 captures and (3,0,2) does not.
std::vector<uint8_t> SmallWords(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint32_t w = gen() % 10 != 0 ? gen() % 4096 : gen() % (1u << 20);
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(w >> (8 * i)));
    }
    v.resize(n);
    return v;
}

// Pieces of 32-bit words below `limit`, little-endian.
std::vector<uint8_t> Words(size_t n, uint32_t seed, uint32_t limit)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint32_t w = gen() % limit;
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(w >> (8 * i)));
    }
    v.resize(n);
    return v;
}

// Words whose second byte is 0 unless the first byte's top bit is set: there a literal context of
// one bit (lc=1) says which.
std::vector<uint8_t> TopBitWords(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint8_t low = uint8_t(gen());
        v.push_back(low);
        v.push_back(low & 0x80 ? uint8_t(gen() % 16) : 0);
        v.push_back(0);
        v.push_back(0);
    }
    v.resize(n);
    return v;
}

// Bytes each drawn from one of four small alphabets, which the previous byte's top two bits
// choose, at no particular alignment: two bits of literal context (lc=2) and no position bits
// fit, and (2,0,0) clears the margin against (3,0,2).
std::vector<uint8_t> TwoBitContext(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    uint8_t alphabet[4][64];
    for (auto &a : alphabet)
        for (uint8_t &b : a)
            b = uint8_t(gen());
    std::vector<uint8_t> v(n);
    for (size_t i = 1; i < n; ++i) {
        const uint32_t r = gen() % 4096; // the first symbols far more often than the last
        v[i] = alphabet[v[i - 1] >> 6][r * r / (4096 * 4096 / 64)];
    }
    return v;
}

// `first`, but where the sample's second half takes its pieces, `second`: the two halves of the
// sample then say different things.
std::vector<uint8_t> HalvesApart(std::vector<uint8_t> first, const std::vector<uint8_t> &second)
{
    // Each aligned word holding its own offset shows where the second half's pieces come from.
    std::vector<uint8_t> marks(first.size());
    for (size_t i = 0; i + 4 <= marks.size(); i += 4)
        for (int b = 0; b < 4; ++b)
            marks[i + b] = uint8_t(i >> (8 * b));
    const stubpack::Sample sample = stubpack::TakeSample(marks.data(), marks.size());
    const std::vector<uint8_t> &half = sample.half[1];
    for (size_t i = 0; i < half.size(); i += stubpack::kSamplePieceSize) {
        const size_t at = Le32(half, i);
        std::copy(second.begin() + at, second.begin() + at + stubpack::kSamplePieceSize,
                  first.begin() + at);
    }
    return first;
}

// Above the size that is searched in full: the candidates are tried on a sample, and the one
// chosen encodes the whole input, which gives exactly what that setting gives when fixed. With two
// threads the whole input is encoded beside the trials, with the setting they point to so far:
// kept when they end on it, started over when they turn from it, the bytes the same every way.
TEST(PayloadEncoder, DefaultChoosesOnASampleAndEncodesOnce)
{
    const size_t mib = size_t(1) << 20;
    // clang-format off
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        std::optional<LcLpPb> chosen; // unset: lp=2, the 4-byte structure found
        bool leadChosen;              // the last setting the trials pointed to is the one chosen
        // With threads: the encodes of the whole input begun, the one ahead with (3,0,2) first
        // (the trials run one at a time beside it, so this is the same every run).
        unsigned wholeEncodes;
    } cases[] = {
        // The guess stays with (3,0,2); the trials turn to (2,0,0), then to lp=2.
        {"words", SmallWords(700000, 3), std::nullopt, true, 3},
        // Nothing to choose between: no candidate clears the margin, (3,0,2) is kept.
        {"random", RandomBytes(600000, 4), LcLpPb{}, true, 1},
        // Too small for a guess: (2,0,0) once its trial is over.
        {"two-bit context", TwoBitContext(mib, 5), LcLpPb{2, 0, 0}, true, 2},
        // lp=2 leads on the first half and misses on the second: (3,0,2) again in the end.
        {"words, then text", HalvesApart(Words(mib, 1, 4096), TextLike(mib, 2)), LcLpPb{},
         true, 5},
        // (0,2,2) leads on the first half, (1,2,2) is smaller on both together.
        {"words, then words of one-bit context",
         HalvesApart(Words(mib, 1, 4096), TopBitWords(mib, 9)), LcLpPb{1, 2, 2}, false, 3},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.data.size(), stubpack::kWholeTrialLimit);
        EncodeOptions one;
        one.threads = 1;
        EncodeOptions two = one;
        two.threads = 2;
        stubpack::EncodeStats stats, alone;
        stubpack::PayloadCheck check(c.data.data(), c.data.size());
        const std::vector<uint8_t> p =
            EncodePayload(c.data.data(), c.data.size(), two, &stats, &check);
        EXPECT_EQ(EncodePayload(c.data.data(), c.data.size(), one, &alone), p);
        EXPECT_EQ(alone.wholeEncodes, 1u);
        // Without threads nothing runs ahead, so nothing is encoded again.
        EXPECT_EQ(stats.wholeEncodes, stubpack::WorkRunsBeside() ? c.wholeEncodes : 1u);
        std::string why;
        EXPECT_EQ(check.Finish(p.data(), p.size(), &why), stubpack::PayloadCheck::Outcome::Same)
            << why;

        ASSERT_EQ(stats.tried.size(), stubpack::AutoCandidates().size());
        EXPECT_LT(stats.trialBytes, c.data.size() / 4);
        EXPECT_GE(stats.trialBytes, stubpack::kMinSampleSize / 2 - stubpack::kSamplePieceSize);
        EXPECT_EQ(stubpack::ChooseFromTrials(stats.trialHalves), stats.chosen);
        EXPECT_EQ(stubpack::LeadingCandidate(stats.trialHalves) == stats.chosen, c.leadChosen);
        EXPECT_EQ(stubpack::ChooseProperties(c.data.data(), c.data.size(), two), stats.chosen);
        if (c.chosen)
            EXPECT_EQ(stats.chosen, *c.chosen);
        else
            EXPECT_EQ(stats.chosen.lp, 2u);

        EncodeOptions fixed = one;
        fixed.properties = stats.chosen;
        EXPECT_EQ(EncodePayload(c.data.data(), c.data.size(), fixed), p);
        EXPECT_EQ(DecodePayload(p.data(), p.size()), c.data);
    }
}

// This build's encoder against the build tree's stubpack, whose work pool runs threads: this test
// runs linked with each variant of the pool, so the Windows build's serial one must write the
// same bytes. The cases take every road: the trials ahead of the whole encode and one turned from
// it, the full search, a setting given.
TEST(PayloadEncoder, EveryWorkPoolWritesTheToolsBytes)
{
    if (!Have(STUBPACK_EXE))
        GTEST_SKIP() << "stubpack is not built";
    const size_t mib = size_t(1) << 20;
    EncodeOptions two, full, given;
    two.threads = 2;
    full.fullSearch = true;
    full.threads = 3;
    given.properties = LcLpPb{0, 2, 2};
    given.dictionarySize = 64 << 10;
    // clang-format off
    const struct {
        const char *name;
        std::vector<uint8_t> data;
        std::vector<std::string> options; // the tool's for opts
        EncodeOptions opts;
    } cases[] = {
        {"sampled, encoded again", SmallWords(700000, 3), {"--threads", "2"}, two},
        {"sampled, all threads", HalvesApart(Words(mib, 1, 4096), TopBitWords(mib, 9)), {}, {}},
        {"full search", TextLike(300000, 11), {"--full-search", "--threads", "3"}, full},
        {"given", TextLike(100000, 5),
         {"--lc", "0", "--lp", "2", "--pb", "2", "--dict", "64K"}, given},
    };
    // clang-format on
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Write(dir / "in", c.data);
        std::vector<std::string> argv = {STUBPACK_EXE,          "-q", "--encode-only",
                                         (dir / "in").string(), "-o", (dir / "out").string()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const Result r = RunCommand(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(EncodePayload(c.data.data(), c.data.size(), c.opts), Read(dir / "out"));
    }
}

// Progress comes on the calling thread, now and then, and never goes back: not in bytes done, not
// as a share of the planned bytes, also where an encode ahead is dropped and its work counted as
// done and planned alike.
TEST(PayloadEncoder, ProgressGoesOnlyForwardOnTheCallingThread)
{
    const struct {
        const char *name;
        std::vector<uint8_t> data;
        bool fullSearch;
    } cases[] = {
        {"sampled, encoded again", SmallWords(700000, 3), false},
        {"full search", TextLike(300000, 11), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        bool elsewhere = false;
        EncodeOptions opts;
        opts.threads = 2;
        opts.fullSearch = c.fullSearch;
        opts.progress = [&](uint64_t done, uint64_t total) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            seen.emplace_back(done, total);
        };
        EncodePayload(c.data.data(), c.data.size(), opts);
        EXPECT_FALSE(elsewhere);
        ASSERT_FALSE(seen.empty());
        for (size_t i = 0; i < seen.size(); ++i) {
            const auto [done, total] = seen[i];
            EXPECT_LE(done, total) << i;
            if (i == 0)
                continue;
            const auto [before, beforeTotal] = seen[i - 1];
            EXPECT_GE(done, before) << i;
            EXPECT_GE(double(done) / double(total), double(before) / double(beforeTotal)) << i;
        }
    }
}

// The runner's progress while a job runs aside: it counts what that job has read, and a job
// stopped ends early and keeps its share as done and planned alike, so that progress does not go
// back.
// The jobs wait in their `written` for the reports the test needs (a minute at most, then the
// test fails), so it does not depend on how fast anything runs.
TEST(PayloadEncoder, ProgressCountsTheJobAsideAndKeepsTheShareOfOneStopped)
{
    if (!stubpack::WorkRunsBeside())
        GTEST_SKIP() << "without threads nothing runs aside";
    auto await = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done())
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::yield();
        return true;
    };
    std::atomic<uint64_t> reports{0}, lastDone{0};
    EncodeOptions opts;
    opts.threads = 2;
    opts.progress = [&](uint64_t done, uint64_t) {
        lastDone = done;
        ++reports;
    };
    const std::vector<uint8_t> data = RandomBytes(size_t(4) << 20, 12);
    const uint8_t byte = 0x4d;
    stubpack::EncodeRunner runner(opts, data.size() + 2);

    // The job aside holds at its second piece, when it has read something, until told to stop.
    stubpack::EncodeJob aside;
    aside.data = data.data();
    aside.size = data.size();
    aside.dictionarySize = stubpack::DefaultDictionarySize(data.size());
    aside.keep = false;
    std::atomic<int> pieces{0};
    std::atomic<bool> held{false};
    aside.written = [&](const uint8_t *, size_t) {
        if (++pieces == 2) {
            held = true;
            await([&] { return aside.stop.load(); });
        }
    };
    ASSERT_TRUE(runner.CanRunAside(0, 0));
    runner.StartAside(aside);
    ASSERT_TRUE(await([&] { return held.load(); }));
    const uint64_t asideRead = aside.consumed; // while it is held
    ASSERT_GT(asideRead, 1u);

    // A batch beside it runs until a report has counted what the job aside read.
    auto runOneByte = [&](const std::function<bool()> &until) {
        std::vector<stubpack::EncodeJob> batch(1);
        batch[0].data = &byte;
        batch[0].size = 1;
        batch[0].dictionarySize = kMinDictionarySize;
        bool came = false;
        batch[0].written = [&](const uint8_t *, size_t) { came = came || await(until); };
        runner.Run(batch);
        return came;
    };
    EXPECT_TRUE(runOneByte([&] { return lastDone >= asideRead; }))
        << "the job aside is not counted";
    const uint64_t before = lastDone;

    runner.StopAside();
    EXPECT_LT(aside.consumed, aside.size) << "the job aside was not stopped";
    const uint64_t after = reports;
    EXPECT_TRUE(runOneByte([&] { return reports > after; }));
    EXPECT_GE(lastDone, before) << "progress went back when the job aside was stopped";
}

using Sizes = std::vector<std::array<size_t, 2>>;

// Trial sizes per candidate in AutoCandidates() order: `others`, but for `changes` (candidate
// index and sizes).
Sizes TrialSizes(std::array<size_t, 2> others,
                 const std::vector<std::pair<size_t, std::array<size_t, 2>>> &changes)
{
    Sizes s(stubpack::AutoCandidates().size(), others);
    for (const auto &c : changes)
        s[c.first] = c.second;
    return s;
}

TEST(PayloadEncoder, ChoiceFromTrialSizes)
{
    // Trial sizes per candidate in AutoCandidates() order: (3,0,2) (0,2,2) (1,2,2) (2,0,0)
    // (4,0,2) (3,0,0), each half with (3,0,2) at 100000 bytes.
    const std::array<size_t, 2> same = {100000, 100000};
    auto with = [&](const std::vector<std::pair<size_t, std::array<size_t, 2>>> &changes) {
        return TrialSizes(same, changes);
    };
    // clang-format off
    struct Case {
        const char *name;
        Sizes sizes;
        LcLpPb chosen;
    } cases[] = {
        {"all alike", Sizes(6, same), LcLpPb{3, 0, 2}},
        {"slightly smaller everywhere", with({{3, {99800, 99800}}}), LcLpPb{3, 0, 2}},
        {"clearly smaller on both halves", with({{3, {99000, 99500}}}), LcLpPb{2, 0, 0}},
        {"exactly the margin", with({{3, {99700, 99700}}}), LcLpPb{2, 0, 0}},
        {"clearly smaller on one half only", with({{1, {95000, 99900}}}), LcLpPb{3, 0, 2}},
        {"the smallest of those that clear it",
         with({{1, {99000, 99000}}, {3, {98000, 99600}}, {5, {98500, 99000}}}), LcLpPb{3, 0, 0}},
        {"a smaller sum that misses one half does not count",
         with({{1, {90000, 99800}}, {4, {99500, 99500}}}), LcLpPb{4, 0, 2}},
        {"the first on a tie", with({{2, {99000, 99000}}, {5, {98900, 99100}}}), LcLpPb{1, 2, 2}},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(stubpack::ChooseFromTrials(c.sizes), c.chosen) << c.name;
    EXPECT_THROW(stubpack::ChooseFromTrials(Sizes(5, same)), std::invalid_argument);
}

// What the whole input is encoded with while the trials still run; 0 marks a trial not yet over.
TEST(PayloadEncoder, LeadingCandidateFromTheTrialsSoFar)
{
    auto with = [](const std::vector<std::pair<size_t, std::array<size_t, 2>>> &known) {
        return TrialSizes({0, 0}, known);
    };
    // clang-format off
    struct Case {
        const char *name;
        Sizes sizes;
        LcLpPb lead;
    } cases[] = {
        {"nothing over", Sizes(6, {0, 0}), LcLpPb{3, 0, 2}},
        {"no reference yet", with({{3, {90000, 0}}}), LcLpPb{3, 0, 2}},
        {"clears the margin on the first half", with({{0, {100000, 0}}, {3, {99000, 0}}}),
         LcLpPb{2, 0, 0}},
        {"misses it", with({{0, {100000, 0}}, {3, {99800, 0}}}), LcLpPb{3, 0, 2}},
        {"the smaller on the first half",
         with({{0, {100000, 0}}, {3, {99000, 0}}, {1, {98000, 0}}}), LcLpPb{0, 2, 2}},
        {"the first on a tie", with({{0, {100000, 0}}, {5, {99000, 0}}, {2, {99000, 0}}}),
         LcLpPb{1, 2, 2}},
        {"one that missed on the second half drops out",
         with({{0, {100000, 100000}}, {1, {98000, 99900}}, {3, {99000, 0}}}), LcLpPb{2, 0, 0}},
        {"a second half not yet over counts as no miss",
         with({{0, {100000, 0}}, {1, {98000, 99900}}, {3, {99000, 0}}}), LcLpPb{0, 2, 2}},
        {"leads on the first half though another is smaller over both",
         with({{0, {100000, 100000}}, {1, {98000, 99600}}, {2, {98100, 98000}}}), LcLpPb{0, 2, 2}},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(stubpack::LeadingCandidate(c.sizes), c.lead) << c.name;
    EXPECT_THROW(stubpack::LeadingCandidate(Sizes(5, {0, 0})), std::invalid_argument);
}

// Where the encode ahead starts over: wherever the lead moves, but a guess is not given up for
// (3,0,2) before its own trial is over.
TEST(PayloadEncoder, TheEncodeAheadTurnsWhereTheTrialsSpeak)
{
    auto with = [](const std::vector<std::pair<size_t, std::array<size_t, 2>>> &known) {
        return TrialSizes({0, 0}, known);
    };
    const LcLpPb reference{3, 0, 2}, often{2, 0, 0};
    // clang-format off
    struct Case {
        const char *name;
        LcLpPb running;
        Sizes sizes;
        bool turns;
    } cases[] = {
        {"nothing over", reference, Sizes(6, {0, 0}), false},
        {"nothing over, a guess", often, Sizes(6, {0, 0}), false},
        {"the reference alone over, a guess", often, with({{0, {100000, 0}}}), false},
        {"another clears the margin", reference, with({{0, {100000, 0}}, {3, {99000, 0}}}), true},
        {"the guess clears it", often, with({{0, {100000, 0}}, {3, {99000, 0}}}), false},
        {"the guess misses it", often, with({{0, {100000, 0}}, {3, {99800, 0}}}), true},
        {"another leads before the guess's trial is over", often,
         with({{0, {100000, 0}}, {1, {98000, 0}}}), true},
        {"the guess misses on the second half", often,
         with({{0, {100000, 100000}}, {3, {99000, 99900}}}), true},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(stubpack::LeadTurnsFrom(c.sizes, c.running), c.turns) << c.name;
}

// The guess the encode ahead starts with: (2,0,0) only where it clears the margin on the hint,
// and no guess without a hint (a small input's sample has none).
TEST(PayloadEncoder, GuessFromTheHint)
{
    const size_t n = stubpack::kMinHintSize;
    // clang-format off
    const struct {
        const char *name;
        std::vector<uint8_t> hint;
        LcLpPb guess;
    } cases[] = {
        {"two-bit context", TwoBitContext(n, 5), LcLpPb{2, 0, 0}},
        {"random", RandomBytes(n, 4), LcLpPb{3, 0, 2}},
        {"words", SmallWords(n, 3), LcLpPb{3, 0, 2}},
        {"no hint", {}, LcLpPb{3, 0, 2}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EncodeOptions opts;
        stubpack::EncodeRunner runner(opts, 2 * c.hint.size());
        stubpack::Sample sample;
        // The halves would say (2,0,0): only the hint counts.
        sample.half[0] = sample.half[1] = TwoBitContext(n, 6);
        sample.hint = c.hint;
        EXPECT_EQ(stubpack::GuessChoice(sample, 64 << 20, runner), c.guess);
    }
}

// Every piece of the sample sits where it sat in the input, modulo 16, so that lp and pb see the
// contexts they will see in the real encode; and the pieces span the whole input.
TEST(PayloadEncoder, SamplePiecesKeepTheirAlignmentAndSpanTheInput)
{
    for (const size_t size :
         {size_t(600000) + 7, size_t(5) << 20, size_t(31) << 20, size_t(40) << 20}) {
        SCOPED_TRACE(size);
        // Each aligned 4-byte word holds its own offset.
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i + 4 <= size; i += 4)
            for (int b = 0; b < 4; ++b)
                data[i + b] = uint8_t(i >> (8 * b));
        const stubpack::Sample sample = stubpack::TakeSample(data.data(), size);
        const size_t total = sample.half[0].size() + sample.half[1].size();
        EXPECT_GE(total, std::max(size / stubpack::kSampleFraction, stubpack::kMinSampleSize) -
                             2 * stubpack::kSamplePieceSize);
        EXPECT_LE(total, size / 2);
        EXPECT_LE(std::max(sample.half[0].size(), sample.half[1].size()) -
                      std::min(sample.half[0].size(), sample.half[1].size()),
                  stubpack::kSamplePieceSize);
        // The guess's hint, a quarter of a half where that is large enough, spread over the
        // whole input as well.
        const size_t hint = total / 2 / stubpack::kHintFraction;
        EXPECT_EQ(sample.hint.empty(), hint < stubpack::kMinHintSize);
        EXPECT_GE(sample.hint.size() + 2 * stubpack::kSamplePieceSize,
                  sample.hint.empty() ? 0 : hint);
        EXPECT_LE(sample.hint.size(), hint);
        std::vector<std::vector<const std::vector<uint8_t> *>> parts = {
            {&sample.half[0], &sample.half[1]}};
        if (!sample.hint.empty())
            parts.push_back({&sample.hint});
        for (const auto &parts : parts) {
            std::vector<uint32_t> offsets;
            for (const std::vector<uint8_t> *part : parts) {
                ASSERT_EQ(part->size() % 16, 0u);
                for (size_t i = 0; i < part->size(); i += 16) {
                    const uint32_t at = Le32(*part, i);
                    ASSERT_EQ(at % 16, 0u) << "piece byte " << i;
                    offsets.push_back(at);
                }
            }
            std::sort(offsets.begin(), offsets.end());
            EXPECT_EQ(offsets.front(), 0u);
            EXPECT_GT(offsets.back(), size - stubpack::kSamplePieceSize - 32);
        }
    }
}

TEST(PayloadEncoder, DictionarySizes)
{
    struct {
        uint64_t input;
        uint32_t dict;
    } table[] = {
        {0, 4096},
        {1, 4096},
        {4096, 4096},
        {4097, 6144},
        {6144, 6144},
        {6145, 8192},
        {(3u << 20) + 1, 4u << 20},
        {5u << 20, 6u << 20},
        {uint64_t(3) << 30, (3u << 29)},
    };
    for (const auto &t : table)
        EXPECT_EQ(stubpack::DefaultDictionarySize(t.input), t.dict) << t.input;

    const std::vector<uint8_t> data = TextLike(100000, 5);
    EncodeOptions opts;
    opts.properties = LcLpPb{};
    opts.dictionarySize = 65536;
    const std::vector<uint8_t> p = EncodePayload(data.data(), data.size(), opts);
    EXPECT_EQ(Le32(p, 1), 65536u);
    EXPECT_EQ(*DecodePayload(p.data(), p.size()), data);
}

TEST(PayloadEncoder, RefusesWhatTheStubCannotDecode)
{
    const uint8_t byte = 1;
    // clang-format off
    struct Case {
        const char *name;
        LcLpPb props;
    } cases[] = {
        {"lc + lp = 5", LcLpPb{4, 1, 2}},
        {"pb = 5", LcLpPb{3, 0, 5}},
        {"lc = 5", LcLpPb{5, 0, 0}},
    };
    // clang-format on
    for (const Case &c : cases) {
        EncodeOptions opts;
        opts.properties = c.props;
        EXPECT_THROW(EncodePayload(&byte, 1, opts), std::invalid_argument) << c.name;
    }
    EncodeOptions tiny;
    tiny.dictionarySize = 1024;
    EXPECT_THROW(EncodePayload(&byte, 1, tiny), std::invalid_argument);
}

std::vector<uint8_t> Damaged(std::vector<uint8_t> v, size_t at)
{
    v[at] ^= 0x01;
    return v;
}

std::vector<uint8_t> Declaring(std::vector<uint8_t> payload, uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        payload[5 + i] = uint8_t(size >> (8 * i));
    return payload;
}

// Which payloads the check accepts and refuses, and why, is the stub's rule: the one table of
// tests/unit/payload_rule_test.cpp judges each by the stub and by this check alike, fed whole and
// in pieces. Here: what the check alone does, comparing the decoded bytes with the wizard, and
// the fields --inspect shows.
TEST(PayloadDecoder, TheCheckComparesWithTheWizard)
{
    const std::vector<uint8_t> data = TextLike(20000, 1);
    EncodeOptions opts;
    opts.properties = LcLpPb{};
    const std::vector<uint8_t> good = EncodePayload(data.data(), data.size(), opts);

    using Outcome = stubpack::PayloadCheck::Outcome;
    auto checked = [](const std::vector<uint8_t> &payload, const std::vector<uint8_t> &wizard,
                      size_t piece, std::string *why) {
        stubpack::PayloadCheck check(wizard.data(), wizard.size());
        for (size_t at = 0; piece != 0 && at < payload.size(); at += piece)
            check.Feed(payload.data() + at, std::min(piece, payload.size() - at));
        return check.Finish(payload.data(), payload.size(), why);
    };
    const size_t pieces[] = {0, 1, 7, 4096, SIZE_MAX};
    std::vector<uint8_t> changed = data, shorter = data, longer = data;
    changed[data.size() / 2] ^= 1;
    shorter.pop_back();
    longer.push_back(0);
    for (const size_t piece : pieces) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(checked(good, data, piece, nullptr), Outcome::Same);
        EXPECT_EQ(checked(Joined(good, FormOptionsBlock(3)), data, piece, nullptr), Outcome::Same);
        for (const std::vector<uint8_t> *other : {&changed, &shorter, &longer})
            EXPECT_EQ(checked(good, *other, piece, nullptr), Outcome::Other);
    }
    // What the check decoded must be the payload that is finished.
    stubpack::PayloadCheck check(data.data(), data.size());
    const std::vector<uint8_t> fed = Damaged(good, good.size() / 2);
    check.Feed(fed.data(), fed.size());
    std::string why;
    EXPECT_EQ(check.Finish(good.data(), good.size(), &why), Outcome::Refused);
    EXPECT_EQ(why, "the bytes checked are not the payload's start");
    // The stream may not run on into a block that was fed with it.
    const std::vector<uint8_t> runsOn =
        Joined(Declaring(good, uint32_t(data.size() + 1)), FormOptionsBlock(3));
    EXPECT_EQ(checked(runsOn, data, SIZE_MAX, &why), Outcome::Refused);
    EXPECT_EQ(why, "the stream runs on past its end, into the options block");

    for (uint32_t options : {0u, 1u, 2u, 3u}) {
        const std::vector<uint8_t> withBlock = Joined(good, FormOptionsBlock(options));
        EXPECT_EQ(ParsePayloadHeader(withBlock.data(), withBlock.size())->options, options);
        EXPECT_EQ(ParsePayloadHeader(withBlock.data(), withBlock.size())->streamLength,
                  good.size() - 13);
    }
    EXPECT_EQ(ParsePayloadHeader(good.data(), good.size())->options, std::nullopt);
}

// The layout is that of a .lzma file: tools that know nothing of stubpack read it both ways.
TEST(PayloadFormat, OtherImplementationsAgree)
{
    const bool haveAlone = Have(LZMA_ALONE_EXE);
    const bool haveXz = Have(XZ_EXE);
    if (!haveAlone && !haveXz)
        GTEST_SKIP() << "neither lzma_alone nor xz is installed";
    ScratchDir dir;
    std::vector<uint8_t> data = TextLike(150000, 21);
    const std::vector<uint8_t> noise = RandomBytes(40000, 22);
    data.insert(data.end(), noise.begin(), noise.end());
    Write(dir / "in", data);
    const std::vector<uint8_t> ours = EncodePayload(data.data(), data.size());
    Write(dir / "ours.lzma", ours);

    if (haveXz) {
        const Result r =
            RunCommand({XZ_EXE, "--format=lzma", "-d", "-c", (dir / "ours.lzma").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), data);
    }
    if (haveAlone) {
        Result r = RunCommand(
            {LZMA_ALONE_EXE, "d", (dir / "ours.lzma").string(), (dir / "back").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Read(dir / "back"), data);

        r = RunCommand({LZMA_ALONE_EXE, "e", "-lc3", "-lp0", "-pb2", (dir / "in").string(),
                        (dir / "sdk.lzma").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<uint8_t> sdk = Read(dir / "sdk.lzma");
        ASSERT_GE(sdk.size(), 13u);
        EXPECT_EQ(sdk[0], 0x5d);
        EXPECT_EQ(Le32(sdk, 5), data.size());
        std::string why;
        const auto back = DecodePayload(sdk.data(), sdk.size(), &why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(*back, data);
    }
}

} // namespace
