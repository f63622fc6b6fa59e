/*
 * Takes a payload resource apart and decides whether it is acceptable. ReadPayloadLayout fills the
 * layout from the bytes alone; the caller decodes by it and then hands JudgePayload the same
 * layout with the decoder's outcome. Nothing is allocated or copied: the layout's silent words
 * point into the resource, which must outlive them.
 */
#include "format.h"

static const uint8_t kOptionsMarker[4] = {'S', 'O', 'P', 'T'};

static uint32_t ReadLe32(const uint8_t *p)
{
    /* Each byte is widened before its shift: promoted to int, a top byte of 0x80 or more would
       overflow. */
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
    /* The byte is (pb * 5 + lp) * 9 + lc: 93 gives pb 2, rest 3, so lp 0 and lc 3. */
    const uint32_t rest = properties % 45u;
    props.pb = properties / 45u;
    props.lp = rest / 9u;
    props.lc = rest % 9u;
    return props;
}

int IsSilentWords(const uint8_t *words, size_t size)
{
    size_t i;
    if (size == 0 || size > kSilentWordsLimit || words[size - 1] != 0)
        return 0;
    for (i = 0; i < size; ++i) {
        const uint8_t c = words[i];
        /* A zero may neither come first nor follow another, so no word is empty. With the last
           byte zero too, IsSilentWord's scans end inside the list. */
        if (c == 0 ? i == 0 || words[i - 1] == 0 : c < 0x21 || c > 0x7E || c == '"')
            return 0;
    }
    return 1;
}

/* The block's options and silent words into *layout, when the resource's last bytes (after the
   header) are an intact block. A block that is intact but for its silent words is damaged. */
static int ReadOptionsBlock(const uint8_t *bytes, size_t length, PayloadLayout *layout)
{
    const uint8_t *block;
    uint32_t bits, size = 0;
    if (length < (size_t)kPayloadHeaderSize + kOptionsBlockSize)
        return 0;
    block = bytes + length - kOptionsBlockSize;
    bits = ReadLe32(block + 4);
    if (!HasMarker(block, kOptionsMarker) || ReadLe32(block + 8) != ~bits ||
        (bits & ~(uint32_t)kKnownOptions) != 0)
        return 0;
    if ((bits & kOptionSilentSwitch) != 0) {
        /* The words lie before their count, and the count before the block. Testing room first
           keeps room - 4 from wrapping. */
        const size_t room = length - kPayloadHeaderSize - kOptionsBlockSize;
        size = room < 4 ? 0 : ReadLe32(block - 4);
        if (room < 4 || size > room - 4 || !IsSilentWords(block - 4 - size, size)) {
            layout->damagedWords = 1;
            return 0;
        }
        layout->silentWords = block - 4 - size;
        layout->silentWordsSize = size;
    }
    layout->options = bits;
    /* A count of 6 takes 10 bytes more than the block off the stream. Size 0 means no switch, as
       an empty list was refused above. */
    layout->streamLength -= kOptionsBlockSize + (size != 0 ? 4 + size : 0);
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
    layout->streamLength = length - kPayloadHeaderSize;
    /* Needs streamLength already set, since an intact block is subtracted from it. */
    layout->hasBlock = ReadOptionsBlock(bytes, length, layout);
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
    if (layout->damagedWords)
        return kPayloadDamagedBlock;
    /* An empty payload passes whatever the decoder reported. */
    if (layout->declaredSize == 0)
        return kPayloadAccepted;
    /* Consuming more than streamLength means the decoder ran on into the block. */
    if (!whole || consumed > layout->streamLength)
        return kPayloadStreamFault;
    spare = layout->streamLength - consumed;
    if (layout->hasBlock && spare != 0)
        return kPayloadBytesBeforeBlock;
    /* With no intact block, a leftover of exactly one block's size counts as a spoiled block;
       other leftovers are accepted. */
    if (!layout->hasBlock && spare == kOptionsBlockSize)
        return kPayloadDamagedBlock;
    return kPayloadAccepted;
}

uint32_t PayloadDictionarySize(uint32_t declaredSize)
{
    return declaredSize < kMinDictionarySize ? kMinDictionarySize : declaredSize;
}

void PutSilentWordsCount(uint8_t *out, uint32_t size)
{
    PutLe32(out, size);
}

static int IsBlank(uint8_t c)
{
    /* Zero is not blank, so skipping blanks stops at the tail's end. */
    return c >= 0x01 && c <= 0x20;
}

static uint8_t Folded(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? (uint8_t)(c - 'a' + 'A') : c;
}

/* Whether the tail's word of `length` bytes at `word` is one of the silent words. */
static int IsSilentWord(const uint8_t *word, size_t length, const uint8_t *words, uint32_t size)
{
    uint32_t at = 0;
    while (at < size) {
        size_t i = 0;
        while (i < length && words[at + i] != 0 && Folded(words[at + i]) == Folded(word[i]))
            ++i;
        /* Both must end together: "/S" does not match a listed "/SILENT". */
        if (i == length && words[at + i] == 0)
            return 1;
        while (words[at] != 0)
            ++at;
        ++at;
    }
    return 0;
}

int TailHoldsSilentWord(const char *tail, const uint8_t *words, uint32_t size)
{
    const uint8_t *p = (const uint8_t *)tail;
    while (*p != 0) {
        const uint8_t *word;
        while (IsBlank(*p))
            ++p;
        word = p;
        while (*p != 0 && !IsBlank(*p))
            ++p;
        /* Trailing blanks leave an empty word here, which is passed over. */
        if (p != word && IsSilentWord(word, (size_t)(p - word), words, size))
            return 1;
    }
    return 0;
}

void PutOptionsBlock(uint8_t *out, uint32_t options)
{
    int i;
    for (i = 0; i < 4; ++i)
        out[i] = kOptionsMarker[i];
    PutLe32(out + 4, options);
    /* The complement lets ReadOptionsBlock detect altered bits. */
    PutLe32(out + 8, ~options);
}
