#include "payload.h"

#include <lzma.h>

#include "../platform/module.h"

namespace {

DWORD ReadLe32(const BYTE *p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

// The rows of the releases whose lz_decoder.c was read: 5.4 keeps the window alone and wraps it in
// place; 5.8 keeps 2 * 288 bytes ahead of it for the repeat that crosses a wrap, and 32 bytes
// behind it where its match copies are SSE2 moves.
const DictionaryLayout kDictionaryLayouts[] = {
    {50040012, 0, 0, 0},      // 5.4.1
    {50080012, 576, 576, 32}, // 5.8.1
};

// The payload decoded in place, and the block that holds it (its first byte is the block's at
// the row's start): ReleasePayload gives the block back for it.
LPBYTE g_inPlacePayload;
LPBYTE g_inPlaceBlock;

// What the allocator knows of the dictionary block. `request` is 0 when the road is closed.
struct DictionaryBlock {
    size_t request; // the allocation the row names
    size_t slack;   // and the larger one it allows
    size_t marker;  // where liblzma's reset writes its zero
    LPBYTE block;   // that allocation, once liblzma made it
    bool kept;      // the block holds the payload: liblzma's release leaves it
};

void *LocalHeapAlloc(void *opaque, size_t count, size_t size)
{
    if (size != 0 && count > static_cast<size_t>(-1) / size)
        return NULL;
    const size_t bytes = count * size;
    LPBYTE block = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, bytes));
    DictionaryBlock *dictionary = static_cast<DictionaryBlock *>(opaque);
    if (block != NULL && dictionary->request != 0 && dictionary->block == NULL &&
        (bytes == dictionary->request || bytes == dictionary->request + dictionary->slack)) {
        dictionary->block = block;
        block[dictionary->marker] = 0xFF; // so that liblzma's zero there shows
    }
    return block;
}

void LocalHeapFree(void *opaque, void *block)
{
    DictionaryBlock *dictionary = static_cast<DictionaryBlock *>(opaque);
    if (block != NULL && block == dictionary->block) {
        if (dictionary->kept)
            return;
        dictionary->block = NULL;
    }
    LocalFree(block);
}

// liblzma decodes into its dictionary and copies each call's output out of it. Asking for the
// output a step at a time keeps that copy's source still in the cache.
const DWORD kOutputStep = 256 * 1024;

// The dictionary liblzma is given for `outSize` bytes: as large as the output, so that a match
// may reach back to the first byte.
DWORD DictionarySize(DWORD outSize)
{
    return outSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : outSize;
}

// Opens the in-place road in `dictionary` for `outSize` bytes under `layout` (NULL: closed).
void PlanInPlace(DictionaryBlock *dictionary, DWORD outSize, const DictionaryLayout *layout)
{
    *dictionary = DictionaryBlock();
    if (layout == NULL)
        return;
    const size_t rounded = (static_cast<size_t>(DictionarySize(outSize)) + 15) &
                           ~static_cast<size_t>(15);
    const size_t limit = static_cast<size_t>(-1) - layout->reserve - layout->copySlack;
    if (rounded < outSize || rounded > limit) // past what liblzma allocates at all
        return;
    const size_t counted = rounded + layout->reserve;
    if (layout->start + outSize > counted)
        return;
    dictionary->request = counted;
    dictionary->slack = layout->copySlack;
    dictionary->marker = layout->start == 0 ? counted - 1 : layout->start - 1;
}

// Decodes exactly `outSize` bytes, in place in liblzma's dictionary where `layout` allows it
// (*inPlaceBlock then holds that block and the result points into it), else into a block of
// exactly `outSize` bytes (`preallocated`, or one allocated once the road proves closed). The
// decoder is told the size, so it accepts the stream only when the range coder ends right there
// (an end marker is allowed only directly after the last byte): a damaged or lowered size, a
// stream that goes on past it, or one used up before it, is refused. Whatever follows the stream
// in the input is never read; *consumed says where the stream ended. Returns the payload, or NULL
// with nothing left allocated (`preallocated` included).
LPBYTE DecodeStream(const BYTE *in, size_t inSize, DWORD outSize, LPBYTE preallocated,
                    LzmaProperties props, const DictionaryLayout *layout, size_t *consumed,
                    LPBYTE *inPlaceBlock)
{
    DictionaryBlock dictionary;
    PlanInPlace(&dictionary, outSize, preallocated == NULL ? layout : NULL);
    const lzma_allocator allocator = {LocalHeapAlloc, LocalHeapFree, &dictionary};
    lzma_options_lzma options = {};
    options.dict_size = DictionarySize(outSize);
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
    LPBYTE out = preallocated;
    if (ret == LZMA_OK && out == NULL) {
        // The row held if liblzma asked for its block and reset the window where the row says.
        if (dictionary.block != NULL && dictionary.block[dictionary.marker] == 0)
            out = dictionary.block + layout->start;
        else if ((out = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, outSize))) == NULL)
            ret = LZMA_MEM_ERROR;
    }
    DWORD produced = 0;
    if (ret == LZMA_OK) {
        stream.next_in = in;
        stream.avail_in = inSize;
        // Once the output is full the decoder may still need a call (with no room left) to read
        // the range coder's last byte and report the end.
        while (ret == LZMA_OK) {
            const DWORD left = outSize - produced;
            const DWORD step = left < kOutputStep ? left : kOutputStep;
            const size_t inBefore = stream.avail_in;
            stream.next_out = out + produced;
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
    const bool inPlace = out != NULL && dictionary.block != NULL &&
                         out == dictionary.block + layout->start;
    dictionary.kept = whole && inPlace;
    *consumed = static_cast<size_t>(stream.total_in);
    lzma_end(&stream);
    if (!whole) {
        if (!inPlace)
            LocalFree(out);
        return NULL;
    }
    *inPlaceBlock = inPlace ? dictionary.block : NULL;
    return out;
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

LPBYTE LoadPayloadWithLayout(DWORD *sizeOut, LPCSTR name, LPCSTR type, DWORD *optionsOut,
                             const DictionaryLayout *layout)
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

    // A payload that may go in place is allocated by liblzma, as its dictionary; any other
    // before the decoder, as it always was.
    const bool mayGoInPlace = layout != NULL && declared >= kInPlaceMinimum &&
                              g_inPlacePayload == NULL;
    LPBYTE buffer = NULL;
    if (!mayGoInPlace && (buffer = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, declared))) == NULL)
        return NULL;
    if (declared != 0) {
        const size_t streamLength = streamEnd - sizeof(PayloadHeader);
        size_t consumed = 0;
        LPBYTE block = NULL;
        buffer = DecodeStream(bytes + sizeof(PayloadHeader), streamLength, declared, buffer, props,
                              layout, &consumed, &block);
        const bool decoded = buffer != NULL;
        // An intact block follows the stream directly. Without one, other bytes after the
        // stream are spare and not read, unless they fill exactly a block's room: that is where
        // a setup packed with options keeps its block, so they are a damaged one.
        const size_t spare = decoded ? streamLength - consumed : 0;
        const bool damagedBlock = !hasBlock && spare == kOptionsBlockSize;
        if (damagedBlock && optionsOut != NULL)
            *optionsOut = kOptionsUnreadable;
        if (decoded && ((hasBlock && spare != 0) || damagedBlock)) {
            LocalFree(block != NULL ? block : buffer);
            return NULL;
        }
        if (!decoded)
            return NULL;
        if (block != NULL) {
            g_inPlacePayload = buffer;
            g_inPlaceBlock = block;
        }
    }
    *sizeOut = declared;
    return buffer;
}

LPBYTE LoadPayload(DWORD *sizeOut, LPCSTR name, LPCSTR type, DWORD *optionsOut)
{
    return LoadPayloadWithLayout(sizeOut, name, type, optionsOut, LinkedDictionaryLayout());
}

void ReleasePayload(LPBYTE payload)
{
    if (payload == NULL)
        return;
    if (payload == g_inPlacePayload) {
        payload = g_inPlaceBlock;
        g_inPlacePayload = NULL;
        g_inPlaceBlock = NULL;
    }
    LocalFree(payload);
}

bool PayloadDecodedInPlace(const BYTE *payload)
{
    return payload != NULL && payload == g_inPlacePayload;
}

const DictionaryLayout *LinkedDictionaryLayout()
{
    const DWORD version = static_cast<DWORD>(lzma_version_number());
    for (const DictionaryLayout &layout : kDictionaryLayouts) {
        if (layout.version == version)
            return &layout;
    }
    return NULL;
}
