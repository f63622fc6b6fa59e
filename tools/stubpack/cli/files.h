// The files the tool reads and writes. Inputs are read whole, with the fault and its exit status
// named; an output appears whole or not at all (written beside itself, then renamed), so a build
// never finds half a setup.
#ifndef STUBPACK_FILES_H
#define STUBPACK_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

// The whole file, or Failure with `code` when it is missing, not a regular file, unreadable or
// above `limit` (limitWhy is added to that message).
std::vector<uint8_t> ReadInput(const std::string &path, const char *what, int code,
                               uint64_t limit = UINT64_MAX, const std::string &limitWhy = "");

// Failure (kUsage) when `output` is the file `input` by any path or link: the write would replace
// the input by its own result. `what` names the input ("wizard").
void RefuseOutputOverInput(const std::string &output, const std::string &input,
                           const std::string &what);

// Writes `data` to path through a fresh temporary name beside it; `executable` adds the execute
// bits wherever the file is readable. Failure with kBadOutput, leaving nothing behind, on error.
void WriteOutput(const std::string &path, const std::vector<uint8_t> &data,
                 bool executable = false);

} // namespace stubpack

#endif
