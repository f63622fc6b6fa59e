// The check that a payload resource is one the stub accepts: decoded with the stub's own settings
// and judged by the stub's own rule (src/payload/format.h, decoder_options.h), all at once, or as
// it is written.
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

// Decodes as the stub does and gives the decoded bytes, or nullopt for what the stub refuses
// (format.h: a short resource, a properties byte of 225 or more, a high half other than 0, lc + lp
// above 4, a stream that does not end exactly at the declared size, bytes between it and an intact
// options block, exactly a block's room after it that is no intact block) and, if `error` is
// given, says why. A declared size of 0 is an empty wizard.
std::optional<std::vector<uint8_t>> DecodePayload(const uint8_t *data, size_t size,
                                                  std::string *error = nullptr);

// DecodePayload's verdict on a payload resource given a piece at a time, from its first byte on,
// while it is still being written, and compared with the wizard it must give back: the decode
// keeps up with the writing (but for the last few dozen bytes fed, which wait for the end), so
// that the verdict is there as soon as the last piece is, whatever the pieces. Holds no copy of
// the payload nor of the decoded bytes; `wizard` must outlive it. (Where an options block was fed
// and the stream runs on into it, the reason for the refusal is worded otherwise.)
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
