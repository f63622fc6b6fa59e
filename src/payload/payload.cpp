#include "payload.h"

#include <lzma.h>

#include "../platform/module.h"

namespace {

DWORD ReadLe32(const BYTE *p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

void *LocalHeapAlloc(void *, size_t count, size_t size)
{
    if (size != 0 && count > static_cast<size_t>(-1) / size)
        return NULL;
    return LocalAlloc(LMEM_FIXED, count * size);
}

void LocalHeapFree(void *, void *block)
{
    LocalFree(block);
}

// liblzma decodes into a dictionary of its own and copies each call's output out of it. Asking for
// the output a step at a time keeps that copy's source still in the cache.
const DWORD kOutputStep = 256 * 1024;

// Decodes exactly `outSize` bytes into `out`. The dictionary is as large as the output, so a match
// may reach back to the first byte. The decoder is told the size, so it accepts the stream only
// when the range coder ends right there (an end marker is allowed only directly after the last
// byte): a damaged or lowered size, a stream that goes on past it, or one used up before it, is
// refused. Whatever follows the stream in the input is never read; *consumed says where the
// stream ended.
bool DecodeStream(const BYTE *in, size_t inSize, BYTE *out, DWORD outSize, LzmaProperties props,
                  size_t *consumed)
{
    const lzma_allocator allocator = {LocalHeapAlloc, LocalHeapFree, NULL};
    lzma_options_lzma options = {};
    options.dict_size = outSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : outSize;
    options.lc = props.lc;
    options.lp = props.lp;
    options.pb = props.pb;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = outSize;
    options.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, NULL}};

    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &allocator;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    DWORD produced = 0;
    if (ret == LZMA_OK) {
        stream.next_in = in;
        stream.avail_in = inSize;
        stream.next_out = out;
        // Once the output is full the decoder may still need a call (with no room left) to read
        // the range coder's last byte and report the end.
        while (ret == LZMA_OK) {
            const DWORD left = outSize - produced;
            const DWORD step = left < kOutputStep ? left : kOutputStep;
            const size_t inBefore = stream.avail_in;
            stream.avail_out = step;
            ret = lzma_code(&stream, LZMA_RUN);
            produced += step - static_cast<DWORD>(stream.avail_out);
            // A decoder that neither read nor wrote has run out of stream. Output may still be
            // pending when the input is used up (a match cut by the step), so that alone is no end.
            if (stream.avail_out == step && stream.avail_in == inBefore)
                break;
        }
    }
    const bool whole = ret == LZMA_STREAM_END && produced == outSize;
    *consumed = static_cast<size_t>(stream.total_in);
    lzma_end(&stream);
    return whole;
}

const BYTE kOptionsMarker[4] = {'S', 'O', 'P', 'T'};

// The options of the block that ends the resource, or kOptionsUnreadable when its last
// kOptionsBlockSize bytes are no intact block (or there are too few of them).
DWORD ReadOptionsBlock(const BYTE *bytes, DWORD length)
{
    if (length < sizeof(PayloadHeader) + kOptionsBlockSize)
        return kOptionsUnreadable;
    const BYTE *block = bytes + length - kOptionsBlockSize;
    for (int i = 0; i < 4; ++i) {
        if (block[i] != kOptionsMarker[i])
            return kOptionsUnreadable;
    }
    const DWORD options = ReadLe32(block + 4);
    if (ReadLe32(block + 8) != ~options || (options & ~static_cast<DWORD>(kKnownOptions)) != 0)
        return kOptionsUnreadable;
    return options;
}

} // namespace

LzmaProperties SplitProperties(BYTE properties)
{
    LzmaProperties props;
    props.pb = properties / 45u;
    const UINT rest = properties % 45u;
    props.lp = rest / 9u;
    props.lc = rest % 9u;
    return props;
}

LPBYTE LoadPayload(DWORD *sizeOut, LPCSTR name, LPCSTR type, DWORD *optionsOut)
{
    // The one payload stubpack writes and checks: another language's would be taken first
    // wherever the platform prefers it (the neutral one, the user's).
    const HRSRC found = FindResourceExA(g_hModule, type, name, kPayloadLanguage);
    if (found == NULL)
        return NULL;
    const BYTE *bytes = static_cast<const BYTE *>(LockResource(LoadResource(g_hModule, found)));
    const DWORD length = SizeofResource(g_hModule, found);
    if (bytes == NULL || length < sizeof(PayloadHeader) || !InModuleImage(bytes, length))
        return NULL;

    // Read before the stream, so that a setup whose stream is damaged still knows its options.
    const DWORD blockOptions = ReadOptionsBlock(bytes, length);
    const bool hasBlock = blockOptions != kOptionsUnreadable;
    const DWORD streamEnd = hasBlock ? length - kOptionsBlockSize : length;
    if (optionsOut != NULL)
        *optionsOut = hasBlock ? blockOptions : 0;

    const PayloadHeader *header = reinterpret_cast<const PayloadHeader *>(bytes);
    if (header->properties >= kPropertiesLimit || ReadLe32(header->sizeHigh) != 0)
        return NULL;
    const LzmaProperties props = SplitProperties(header->properties);
    const DWORD declared = ReadLe32(header->declaredSize);

    LPBYTE buffer = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, declared));
    if (buffer == NULL)
        return NULL;
    if (declared != 0) {
        const size_t streamLength = streamEnd - sizeof(PayloadHeader);
        size_t consumed = 0;
        const bool decoded = DecodeStream(bytes + sizeof(PayloadHeader), streamLength, buffer,
                                          declared, props, &consumed);
        // An intact block follows the stream directly. Without one, other bytes after the
        // stream are spare and not read, unless they fill exactly a block's room: that is where
        // a setup packed with options keeps its block, so they are a damaged one.
        const size_t spare = decoded ? streamLength - consumed : 0;
        const bool damagedBlock = !hasBlock && spare == kOptionsBlockSize;
        if (damagedBlock && optionsOut != NULL)
            *optionsOut = kOptionsUnreadable;
        if (!decoded || (hasBlock && spare != 0) || damagedBlock) {
            LocalFree(buffer);
            return NULL;
        }
    }
    *sizeOut = declared;
    return buffer;
}
