// The commands of the stubpack tool, over the library parts: each takes the plain options the
// command line was parsed into and returns the exit status, or throws Failure with the status and
// the message where it finds the fault; main() turns that into the one line on stderr.
#ifndef STUBPACK_COMMANDS_H
#define STUBPACK_COMMANDS_H

#include "face.h"
#include "errors.h"
#include "payload_encoder.h"
#include "report.h"

#include <string>

namespace stubpack {

// The largest wizard, and why, in the words a larger one is refused with: packed, or decoded from
// a setup (a few hundred KiB of stream can declare gigabytes). The stub decodes the wizard in
// liblzma's dictionary, one contiguous block, beside its image with the compressed copy: at most
// about 2x the wizard (one that does not compress), 1.5 GiB at 768 MiB, which leaves the same half
// GiB for fragmentation and the DLLs as 3x did at 512 MiB with a block beside it.
inline constexpr uint64_t kMaxWizardSize = uint64_t(768) << 20;
inline constexpr const char *kWizardSizeReason =
    "the stub holds the decoded wizard in one block of a 32-bit process's 2 GiB address space, "
    "beside the compressed copy in its image";

enum class Command { Help, Version, Languages, Pack, Inspect, Extract, EncodeOnly };

// Exactly one of wizard, resource, inspect, extract and encodeOnly is set, as `command` says
// (Pack with a wizard or a resource; none for Help and Version).
struct Options {
    Command command = Command::Pack;
    std::string wizard, resource, inspect, extract, encodeOnly, output, stub;
    bool allowAnyPayload = false;
    uint32_t setupOptions = 0;            // kOption*: the options block after the stream
    std::vector<std::string> silentWords; // --silent-switch, in the order given
    bool quiet = false;
    ProgressMode progress = ProgressMode::Auto;
    stubpack::EncodeOptions encode;
    FaceOptions face;       // with a wizard or a resource only
    const char *argv0 = ""; // for finding the template beside the tool
};

// The wizard (or ready payload) in the template, written to output.
int Pack(const Options &o);
// Prints the setup's headers, every resource and the payload header on stdout.
int Inspect(const Options &o);
// Decodes the setup's payload as the stub does and writes it to output.
int Extract(const Options &o);
// Writes only the payload resource for the input.
int EncodeOnly(const Options &o);
// Prints the language tags a texts file may give, with their IDs, code page and dialog font.
int ListLanguages();

} // namespace stubpack

#endif
