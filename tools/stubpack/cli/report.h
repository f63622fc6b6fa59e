// What the tool tells the user: sizes and ratios as text, the --inspect listing, and the progress
// line while a long compression runs.
#ifndef STUBPACK_REPORT_H
#define STUBPACK_REPORT_H

#include "pe_image.h"
#include "resource_tree.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

// "N bytes", with KiB or MiB in brackets from 10 of them on.
std::string SizeText(uint64_t n);
// part / whole as "12.3%".
std::string Percent(uint64_t part, uint64_t whole);

// The --inspect listing of a setup (or any PE file) on stdout: headers, every resource, the icon
// groups, version block, manifest and texts of each language, and the payload's header with
// whether it decodes as the stub decodes it.
void PrintSetup(const std::string &path, const std::vector<uint8_t> &file, const PeHeaders &h,
                const ResourceNode &root);

// "stubpack: compressing  42.0%" on stderr, once the run has lasted a second; erased at the end.
class Progress {
public:
    explicit Progress(bool enabled);
    ~Progress();
    void operator()(uint64_t done, uint64_t total);

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

} // namespace stubpack

#endif
