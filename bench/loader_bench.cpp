// Decode throughput of LoadPayload (through the host fake) on one payload resource.
//   usage: loader_bench PAYLOAD [REPEATS]
// Prints the best of REPEATS runs as MB/s of decoded output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "fake_win32.h"
#include "payload/payload.h"
#include "platform/module.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAYLOAD [REPEATS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> resource(std::istreambuf_iterator<char>(in), {});
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;

    double best = 1e30;
    DWORD size = 0;
    for (int i = 0; i < repeats; ++i) {
        fake::Reset("/tmp");
        fake::AddResource(10, 1, resource);
        g_hModule = fake::Module();
        const auto start = std::chrono::steady_clock::now();
        LPBYTE buffer = LoadPayload(&size, MAKEINTRESOURCE(1), RT_RCDATA);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (buffer == nullptr) {
            std::fprintf(stderr, "payload refused\n");
            return 1;
        }
        ReleasePayload(buffer);
        best = std::min(best, took.count());
    }
    std::printf("LoadPayload: %u bytes from %zu in %.4f s (best of %d): %.1f MB/s\n", size,
                resource.size(), best, repeats, size / best / 1e6);
    return 0;
}
