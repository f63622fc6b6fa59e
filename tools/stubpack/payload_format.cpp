/*
 * Splits a payload into header fields and builds one from them, with the same layout both ways:
 * properties at byte 0, dictionary size at 1, declared size at 5, its high half at 9, then the
 * stream. Parsing refuses only a short input; judging the values is left to the caller.
 */
#include "payload_format.h"

#include "bytes.h"

#include <algorithm>

namespace stubpack {

std::optional<PayloadHeader> ParsePayloadHeader(const uint8_t *data, size_t size)
{
    if (size < kPayloadHeaderSize)
        return std::nullopt;
    PayloadHeader h;
    h.properties = data[0];
    h.propertiesInRange = data[0] < 9 * 5 * 5;
    // The byte is (pb * 5 + lp) * 9 + lc: 93 gives pb 2, lp 0 and lc 3.
    h.split.pb = data[0] / 45u;
    h.split.lp = data[0] % 45u / 9u;
    h.split.lc = data[0] % 9u;
    h.dictionarySize = Le32(data + 1);
    h.declaredSize = Le32(data + 5);
    h.sizeHigh = Le32(data + 9);
    h.streamLength = size - kPayloadHeaderSize;
    return h;
}

std::vector<uint8_t> FormPayload(LcLpPb properties, uint32_t dictionarySize, uint32_t declaredSize,
                                 const std::vector<uint8_t> &stream)
{
    std::vector<uint8_t> out(kPayloadHeaderSize + stream.size());
    out[0] = properties.PropertiesByte();
    Put32(out, 1, dictionarySize);
    Put32(out, 5, declaredSize);
    Put32(out, 9, 0);
    std::copy(stream.begin(), stream.end(), out.begin() + kPayloadHeaderSize);
    return out;
}

} // namespace stubpack
