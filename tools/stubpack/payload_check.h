// The check that a payload resource is one the stub accepts: decoded by the stub's own rule.
#ifndef STUBPACK_PAYLOAD_CHECK_H
#define STUBPACK_PAYLOAD_CHECK_H

#include "payload_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stubpack {

// Decodes as the stub does: refuses a short resource, a properties byte of 225 or more, lc + lp
// above 4, a high half other than 0, and a stream that does not end exactly at the declared size
// (used up or damaged before it, an end marker before it, or going on past it). An end marker
// directly after the last byte is accepted; bytes after the stream's end that are not one intact
// options block are refused, as the stub does. On refusal returns nullopt and, if `error` is
// given, says why.
std::optional<std::vector<uint8_t>> DecodePayload(const uint8_t *data, size_t size,
                                                  std::string *error = nullptr);

} // namespace stubpack

#endif
