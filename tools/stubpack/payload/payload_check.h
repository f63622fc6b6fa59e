// The check that a payload resource is one the stub accepts: decoded by the stub's own rule, all
// at once, or as it is written.
#ifndef STUBPACK_PAYLOAD_CHECK_H
#define STUBPACK_PAYLOAD_CHECK_H

#include "payload_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

// DecodePayload's verdict on a payload resource given a piece at a time, from its first byte on,
// while it is still being written, and compared with the wizard it must give back: the decode
// keeps up with the writing, so that the verdict is there as soon as the last piece is. Holds
// no copy of the payload nor of the decoded bytes; `wizard` must outlive it. (Where an options
// block was fed and the stream runs on into it, the reason for the refusal is worded otherwise.)
class PayloadCheck {
public:
    enum class Outcome {
        Same,    // decodes as the stub decodes it, to exactly the wizard
        Refused, // the stub would refuse it (DecodePayload's reason)
        Other,   // it decodes, to other bytes than the wizard
    };

    PayloadCheck(const uint8_t *wizard, size_t size);
    ~PayloadCheck();
    PayloadCheck(const PayloadCheck &) = delete;
    PayloadCheck &operator=(const PayloadCheck &) = delete;

    // The next bytes of the payload.
    void Feed(const uint8_t *data, size_t size);
    // The verdict on the whole payload, of which the bytes given so far must be the start (that is
    // checked too, and what they lack is decoded now). Sets `why` when Refused.
    Outcome Finish(const uint8_t *payload, size_t size, std::string *why);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace stubpack

#endif
