#include "format.h"

static const uint8_t kOptionsMarker[4] = {'S', 'O', 'P', 'T'};

static uint32_t ReadLe32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void PutLe32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static int HasMarker(const uint8_t *p, const uint8_t *marker)
{
    return p[0] == marker[0] && p[1] == marker[1] && p[2] == marker[2] && p[3] == marker[3];
}

LzmaProperties SplitProperties(uint8_t properties)
{
    LzmaProperties props;
    const uint32_t rest = properties % 45u;
    props.pb = properties / 45u;
    props.lp = rest / 9u;
    props.lc = rest % 9u;
    return props;
}

/* The block's options, when the resource's last kOptionsBlockSize bytes (after the header) are an
   intact block. */
static int ReadOptionsBlock(const uint8_t *bytes, size_t length, uint32_t *options)
{
    const uint8_t *block;
    uint32_t bits;
    if (length < (size_t)kPayloadHeaderSize + kOptionsBlockSize)
        return 0;
    block = bytes + length - kOptionsBlockSize;
    bits = ReadLe32(block + 4);
    if (!HasMarker(block, kOptionsMarker) || ReadLe32(block + 8) != ~bits ||
        (bits & ~(uint32_t)kKnownOptions) != 0)
        return 0;
    *options = bits;
    return 1;
}

PayloadVerdict ReadPayloadLayout(const uint8_t *bytes, size_t length, PayloadLayout *layout)
{
    PayloadLayout empty = {0};
    *layout = empty;
    if (length < kPayloadHeaderSize)
        return kPayloadShort;
    layout->properties = bytes[0];
    layout->split = SplitProperties(bytes[0]);
    layout->dictionarySize = ReadLe32(bytes + 1);
    layout->declaredSize = ReadLe32(bytes + 5);
    layout->sizeHigh = ReadLe32(bytes + 9);
    layout->hasBlock = ReadOptionsBlock(bytes, length, &layout->options);
    layout->streamLength = length - kPayloadHeaderSize - (layout->hasBlock ? kOptionsBlockSize : 0);
    if (layout->properties >= kPropertiesLimit)
        return kPayloadPropertiesRange;
    if (layout->sizeHigh != 0)
        return kPayloadSizeHigh;
    return kPayloadAccepted;
}

PayloadVerdict JudgePayload(const PayloadLayout *layout, int whole, size_t consumed)
{
    size_t spare;
    if (layout->split.lc + layout->split.lp > kDecoderLcLpLimit)
        return kPayloadBeyondDecoder;
    if (layout->declaredSize == 0)
        return kPayloadAccepted;
    if (!whole || consumed > layout->streamLength)
        return kPayloadStreamFault;
    spare = layout->streamLength - consumed;
    if (layout->hasBlock && spare != 0)
        return kPayloadBytesBeforeBlock;
    if (!layout->hasBlock && spare == kOptionsBlockSize)
        return kPayloadDamagedBlock;
    return kPayloadAccepted;
}

uint32_t PayloadDictionarySize(uint32_t declaredSize)
{
    return declaredSize < kMinDictionarySize ? kMinDictionarySize : declaredSize;
}

void PutOptionsBlock(uint8_t *out, uint32_t options)
{
    int i;
    for (i = 0; i < 4; ++i)
        out[i] = kOptionsMarker[i];
    PutLe32(out + 4, options);
    PutLe32(out + 8, ~options);
}
