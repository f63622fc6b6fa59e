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
    h.split.pb = data[0] / 45u;
    h.split.lp = data[0] % 45u / 9u;
    h.split.lc = data[0] % 9u;
    h.dictionarySize = Le32(data + 1);
    h.declaredSize = Le32(data + 5);
    h.sizeHigh = Le32(data + 9);
    h.options = ReadOptionsBlock(data, size);
    h.streamLength = size - kPayloadHeaderSize - (h.options ? kOptionsBlockSize : 0);
    return h;
}

namespace {
const uint8_t kOptionsMarker[4] = {'S', 'O', 'P', 'T'};
}

std::vector<uint8_t> FormOptionsBlock(uint32_t options)
{
    std::vector<uint8_t> block(kOptionsBlockSize);
    std::copy(kOptionsMarker, kOptionsMarker + 4, block.begin());
    Put32(block, 4, options);
    Put32(block, 8, ~options);
    return block;
}

std::optional<uint32_t> ReadOptionsBlock(const uint8_t *data, size_t size)
{
    if (size < kPayloadHeaderSize + kOptionsBlockSize)
        return std::nullopt;
    const uint8_t *block = data + size - kOptionsBlockSize;
    const uint32_t options = Le32(block + 4);
    if (!std::equal(kOptionsMarker, kOptionsMarker + 4, block) || Le32(block + 8) != ~options ||
        (options & ~uint32_t(kKnownOptions)) != 0)
        return std::nullopt;
    return options;
}

std::string OptionsText(uint32_t options)
{
    std::string text;
    if (options & kOptionWizardNameFirst)
        text += " --wizard-name-first";
    if (options & kOptionPassExitCode)
        text += " --pass-exit-code";
    return text.empty() ? text : text.substr(1);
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
