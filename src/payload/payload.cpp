#include "payload.h"

#include <lzma.h>

#include "../platform/module.h"
#include "decoder_options.h"

namespace {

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

// Opens the in-place road in `dictionary` for `outSize` bytes under `layout` (NULL: closed).
void PlanInPlace(DictionaryBlock *dictionary, DWORD outSize, const DictionaryLayout *layout)
{
    *dictionary = DictionaryBlock();
    if (layout == NULL)
        return;
    const size_t rounded = (static_cast<size_t>(PayloadDictionarySize(outSize)) + 15) &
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

// Decodes the declared size of `payload`'s stream at `in`, in place in liblzma's dictionary where
// `layout` allows it (*inPlaceBlock then holds that block and the result points into it), else
// into a block of exactly that size (`preallocated`, or one allocated once the road proves
// closed), the decoder told what decoder_options.h says. Whatever follows the stream's room in
// the input is never read; *consumed says where the stream ended. Returns the payload once the
// decoder has reported the stream's end at the declared size, or NULL with nothing left
// allocated (`preallocated` included).
LPBYTE DecodeStream(const BYTE *in, const PayloadLayout &payload, LPBYTE preallocated,
                    const DictionaryLayout *layout, size_t *consumed, LPBYTE *inPlaceBlock)
{
    const DWORD outSize = payload.declaredSize;
    DictionaryBlock dictionary;
    PlanInPlace(&dictionary, outSize, preallocated == NULL ? layout : NULL);
    const lzma_allocator allocator = {LocalHeapAlloc, LocalHeapFree, &dictionary};
    lzma_options_lzma options;
    SetPayloadDecoderOptions(&payload, &options);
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
        stream.avail_in = payload.streamLength;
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

} // namespace

bool SilencedBy(LPCSTR argumentTail, LPCSTR name, LPCSTR type)
{
    const BYTE *bytes;
    DWORD length;
    if (!FindImageResource(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(type)),
                           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(name)), kPayloadLanguage,
                           &bytes, &length))
        return false;
    PayloadLayout payload;
    ReadPayloadLayout(bytes, length, &payload);
    // Words are read only from an intact block that has the switch.
    return payload.silentWordsSize != 0 &&
           TailHoldsSilentWord(argumentTail, payload.silentWords, payload.silentWordsSize);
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
    if (bytes == NULL || length < kPayloadHeaderSize || !InModuleImage(bytes, length))
        return NULL;

    // Read before the stream, so that a setup whose stream is damaged still knows its options.
    PayloadLayout payload;
    const PayloadVerdict header = ReadPayloadLayout(bytes, length, &payload);
    if (optionsOut != NULL) // damaged words: the block may have asked for the exit code
        *optionsOut = payload.damagedWords ? static_cast<DWORD>(kOptionsUnreadable)
                                           : payload.options;
    if (header != kPayloadAccepted)
        return NULL;
    const DWORD declared = payload.declaredSize;

    // A payload that may go in place is allocated by liblzma, as its dictionary; any other
    // before the decoder, as it always was.
    const bool mayGoInPlace = layout != NULL && declared >= kInPlaceMinimum &&
                              g_inPlacePayload == NULL;
    LPBYTE buffer = NULL;
    if (!mayGoInPlace && (buffer = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, declared))) == NULL)
        return NULL;
    size_t consumed = 0;
    LPBYTE block = NULL;
    if (declared != 0)
        buffer =
            DecodeStream(bytes + kPayloadHeaderSize, payload, buffer, layout, &consumed, &block);
    const PayloadVerdict verdict = JudgePayload(&payload, buffer != NULL, consumed);
    if (verdict == kPayloadDamagedBlock && optionsOut != NULL)
        *optionsOut = kOptionsUnreadable;
    if (verdict != kPayloadAccepted) {
        if (buffer != NULL) // else the decoder has released what it had
            LocalFree(block != NULL ? block : buffer);
        return NULL;
    }
    if (block != NULL) {
        g_inPlacePayload = buffer;
        g_inPlaceBlock = block;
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
