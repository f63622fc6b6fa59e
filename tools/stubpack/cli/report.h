// What the tool tells the user: sizes and ratios as text, the --inspect listing, the messages and
// warnings on stderr, and the progress line while a long compression runs. Every line goes out
// through Printable, so that what a file holds (a resource name, a version string, a manifest's
// text, a texts file's key) cannot drive the terminal it is shown on.
#ifndef STUBPACK_REPORT_H
#define STUBPACK_REPORT_H

#include "pe_image.h"
#include "resource_tree.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

// `text` with its control characters escaped: C0 (line feeds and tabs included) and DEL as \xHH;
// C1 (U+0080..U+009F, in UTF-8), the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069) and the line and paragraph separators (U+2028, U+2029) as
// \uHHHH. Every other byte is kept as it is, so a path in the system's code page still reads.
std::string Printable(const std::string &text);

// One line on stderr: "stubpack: " and the message, escaped; Warn puts "warning: " before it.
void Say(const std::string &message);
void Warn(const std::string &message);

// "N bytes", with KiB or MiB in brackets from 10 of them on.
std::string SizeText(uint64_t n);
// part / whole as "12.3%".
std::string Percent(uint64_t part, uint64_t whole);

// The --inspect listing of a setup (or any PE file) on stdout: headers, every resource, the icon
// groups, version block, manifest and texts of each language, the payload's header with whether
// it decodes as the stub decodes it, and every other RT_RCDATA 1 entry (OtherPayloads).
void PrintSetup(const std::string &path, const std::vector<uint8_t> &file, const PeHeaders &h,
                const ResourceNode &root);

// --progress: auto shows progress on a long pack unless --quiet; always on every pack from its
// start, whatever --quiet says; never not at all.
enum class ProgressMode { Auto, Always, Never };

// The progress of a compression on stderr (or `out`), in the form its reader takes: on a terminal
// one line rewritten in place ("stubpack: compressing  42.0%"), erased at the end; elsewhere (a
// build's log) a plain line every kPlainEvery. In Auto the first appears once the pack has lasted
// a second on a terminal, kPlainEvery elsewhere, so that a short pack prints none.
class Progress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPlainEvery{5};

    Progress(ProgressMode mode, bool quiet, bool terminal, std::FILE *out = stderr,
             std::function<Clock::time_point()> now = Clock::now);
    ~Progress();
    void operator()(uint64_t done, uint64_t total);

private:
    bool enabled_, terminal_;
    std::FILE *out_;
    std::function<Clock::time_point()> now_;
    bool shown_ = false;
    Clock::time_point start_, next_;
};

} // namespace stubpack

#endif
