// The commands of the stubpack tool, over the library parts: each takes the plain options the
// command line was parsed into and returns the exit status, or throws Failure with the status and
// the message where it finds the fault; main() turns that into the one line on stderr.
#ifndef STUBPACK_COMMANDS_H
#define STUBPACK_COMMANDS_H

#include "face.h"
#include "errors.h"
#include "payload_encoder.h"

#include <string>

namespace stubpack {

// The largest wizard, and why, in the words a larger one is refused with: packed, or decoded from
// a setup (a few hundred KiB of stream can declare gigabytes). What the stub holds comes to about
// 3x the wizard, in blocks that must each be contiguous; 512 MiB leaves room for fragmentation
// and the DLLs.
inline constexpr uint64_t kMaxWizardSize = uint64_t(512) << 20;
inline constexpr const char *kWizardSizeReason =
    "the stub holds the decoded wizard and an LZMA dictionary as large in a 32-bit process's 2 GiB "
    "address space, beside the compressed copy in its image";

enum class Command { Help, Version, Pack, Inspect, Extract, EncodeOnly };

// Exactly one of wizard, resource, inspect, extract and encodeOnly is set, as `command` says
// (Pack with a wizard or a resource).
struct Options {
    Command command = Command::Pack;
    std::string wizard, resource, inspect, extract, encodeOnly, output, stub;
    bool allowAnyPayload = false;
    uint32_t setupOptions = 0; // kOption*: the options block after the stream
    bool quiet = false;
    stubpack::EncodeOptions encode;
    FaceOptions face; // with a wizard or a resource only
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

} // namespace stubpack

#endif
