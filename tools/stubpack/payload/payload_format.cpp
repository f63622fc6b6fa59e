#include "payload_format.h"

#include "bytes.h"

#include <algorithm>

namespace stubpack {

std::vector<uint8_t> FormOptionsBlock(uint32_t options)
{
    std::vector<uint8_t> block(kOptionsBlockSize);
    PutOptionsBlock(block.data(), options);
    return block;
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

std::optional<PayloadHeader> ParsePayloadHeader(const uint8_t *data, size_t size)
{
    PayloadLayout layout;
    if (ReadPayloadLayout(data, size, &layout) == kPayloadShort)
        return std::nullopt;
    PayloadHeader h;
    h.properties = layout.properties;
    h.propertiesInRange = layout.properties < kPropertiesLimit;
    h.split = LcLpPb{layout.split.lc, layout.split.lp, layout.split.pb};
    h.dictionarySize = layout.dictionarySize;
    h.declaredSize = layout.declaredSize;
    h.sizeHigh = layout.sizeHigh;
    h.streamLength = layout.streamLength;
    if (layout.hasBlock)
        h.options = layout.options;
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
