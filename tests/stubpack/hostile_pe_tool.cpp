// Writes one of the hostile PE files of hostile_pe.h, for measuring a reader by hand:
//   stubpack_hostile_pe KIND OUT.exe
// KIND: shared-data, shared-name, overlapping-directories, long-name, many-sections, deep, loop,
// huge-count; small-shared-data, small-shared-name, small-overlapping-directories are the first
// three within the PE reader fuzzer's 64 KiB (its seeds in tests/fuzz/pe_seeds).
#include "hostile_pe.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

int main(int argc, char **argv)
{
    // clang-format off
    const std::map<std::string, std::function<std::vector<uint8_t>()>> kinds = {
        {"shared-data", [] { return hostile::SharedData(); }},
        {"shared-name", [] { return hostile::SharedName(); }},
        {"overlapping-directories", [] { return hostile::OverlappingDirectories(); }},
        {"long-name", [] { return hostile::LongNameAboveManyEntries(); }},
        {"many-sections", [] { return hostile::ManySections(); }},
        {"deep", [] { return hostile::Deep(); }},
        {"loop", [] { return hostile::Loop(); }},
        {"huge-count", [] { return hostile::HugeCount(); }},
        {"small-shared-data", [] { return hostile::SharedData(4000, 16 << 10); }},
        {"small-shared-name", [] { return hostile::SharedName(4000, 8000); }},
        {"small-overlapping-directories", [] { return hostile::OverlappingDirectories(700); }},
    };
    // clang-format on
    const auto kind = argc == 3 ? kinds.find(argv[1]) : kinds.end();
    if (kind == kinds.end()) {
        std::fprintf(stderr, "usage: %s KIND OUT.exe; KIND:", argv[0]);
        for (const auto &k : kinds)
            std::fprintf(stderr, " %s", k.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const std::vector<uint8_t> file = kind->second();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    return out ? 0 : 1;
}
