// How good the default lc/lp/pb choice is: for each file, the setting ChooseProperties picks from
// its sample against the full search's six encodes of the whole file. Prints one line per file
// (tab-separated) and a summary per size class. Not a test: see choice.sh.
//   usage: stubpack_choice_eval THREADS FILE...
#include "payload_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
    std::string path;
    size_t size = 0;
    std::vector<size_t> full; // stream size of each AutoCandidates() entry on the whole file
    size_t chosen = 0;        // index of the default's choice
};

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void Evaluate(Outcome &o)
{
    const std::vector<uint8_t> data = ReadFile(o.path);
    o.size = data.size();
    stubpack::EncodeOptions opts;
    opts.threads = 1; // the files run in parallel instead
    stubpack::EncodeStats stats;
    const stubpack::LcLpPb chosen = stubpack::ChooseProperties(data.data(), data.size(), opts);
    opts.fullSearch = true;
    stubpack::ChooseProperties(data.data(), data.size(), opts, &stats);
    const std::vector<stubpack::LcLpPb> &c = stubpack::AutoCandidates();
    for (const auto &t : stats.tried)
        o.full.push_back(t.second);
    o.chosen = size_t(std::find(c.begin(), c.end(), chosen) - c.begin());
}

std::string Name(const stubpack::LcLpPb &p)
{
    return std::to_string(p.lc) + std::to_string(p.lp) + std::to_string(p.pb);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s THREADS FILE...\n", argv[0]);
        return 2;
    }
    const unsigned threads = unsigned(std::max(1, std::atoi(argv[1])));
    std::vector<Outcome> outcomes(size_t(argc - 2));
    for (size_t i = 0; i < outcomes.size(); ++i)
        outcomes[i].path = argv[i + 2];
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < outcomes.size();)
                Evaluate(outcomes[i]);
        });
    for (auto &t : pool)
        t.join();

    const std::vector<stubpack::LcLpPb> &c = stubpack::AutoCandidates();
    std::printf("file\tbytes\tchosen\tbest");
    for (const auto &p : c)
        std::printf("\t%s", Name(p).c_str());
    std::printf("\n");
    for (const Outcome &o : outcomes) {
        const size_t best = size_t(std::min_element(o.full.begin(), o.full.end()) - o.full.begin());
        std::printf("%s\t%zu\t%s\t%s", o.path.c_str(), o.size, Name(c[o.chosen]).c_str(),
                    Name(c[best]).c_str());
        for (size_t s : o.full)
            std::printf("\t%zu", s);
        std::printf("\n");
    }

    // Per size class: what the default gains over (3,0,2), what the full search gains, and how
    // many files come out larger than (3,0,2) would have made them (by more than the 5-byte end
    // marker that xz writes and stubpack does not, so: larger than xz -9e).
    struct Class {
        const char *name;
        size_t low, high;
    } classes[] = {{"up to 512 KiB (searched in full)", 0, stubpack::kWholeTrialLimit + 1},
                   {"512 KiB to 2 MiB", stubpack::kWholeTrialLimit + 1, size_t(2) << 20},
                   {"2 MiB and more", size_t(2) << 20, SIZE_MAX}};
    std::printf(
        "\n| files | count | default vs (3,0,2) | full search vs (3,0,2) | default vs full search "
        "| files larger than with (3,0,2) | worst |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Class &k : classes) {
        double ref = 0, def = 0, full = 0, worst = 0;
        size_t count = 0, worse = 0;
        for (const Outcome &o : outcomes) {
            if (o.size < k.low || o.size >= k.high)
                continue;
            ++count;
            ref += double(o.full[0]);
            def += double(o.full[o.chosen]);
            full += double(*std::min_element(o.full.begin(), o.full.end()));
            if (o.full[o.chosen] > o.full[0] + 5) {
                ++worse;
                worst = std::max(worst, double(o.full[o.chosen]) / double(o.full[0]) - 1);
            }
        }
        if (count == 0)
            continue;
        std::printf("| %s | %zu | %+.3f%% | %+.3f%% | %+.3f%% | %zu | %+.2f%% |\n", k.name, count,
                    100 * (def - ref) / ref, 100 * (full - ref) / ref, 100 * (def - full) / full,
                    worse, 100 * worst);
    }
    return 0;
}
