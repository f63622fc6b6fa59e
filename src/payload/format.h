/* The payload resource's format, and the rule by which a stub accepts one. Plain C, compiled as
   it is into the stub (no runtime: it calls nothing and allocates nothing) and into stubpack,
   which writes payloads and checks each by this same rule, so that the two cannot drift apart.

   The resource, byte for byte (little-endian, unaligned; up to the stream, a .lzma file):

     offset  width  field
     0       1      properties byte   lc + 9 * lp + 45 * pb, below kPropertiesLimit
     1       4      dictionary size   not read: the whole payload is the decoder's window
     5       4      declared size     exact number of decoded bytes
     9       4      size, high half   0 in every valid payload
     13      ...    raw LZMA1 stream  ends exactly at the declared size
     ...     n      silent words      only with kOptionSilentSwitch: each word and a NUL
     ...     4      n                 only with kOptionSilentSwitch
     ...     12     options block     optional: "SOPT", the kOption* bits, the bits inverted

   A setup packed without options holds exactly the header and the stream. The options block
   ends the resource and is intact when its marker, its check and its bits (only kKnownOptions)
   are, and, with kOptionSilentSwitch, its words are (IsSilentWords: 1 to kSilentWordsLimit bytes
   of words, each ended by a NUL, before their count); it then ends the stream's room: the stream
   must end right where the words, or the block, begin. Stubs made before the options stop reading
   where the stream ends and run such a setup as one without; stubs made before the silent switch
   take a block with its bit for no block, and the words before it for spare bytes, so stubpack
   packs the switch only into a template whose slot says that its stub knows it (kSlot*).

   The rule:
   1. Before anything is allocated (ReadPayloadLayout): fewer than kPayloadHeaderSize bytes, a
      properties byte of kPropertiesLimit or more, or a high half that is not 0, is refused.
   2. After decoding (JudgePayload): lc + lp above kDecoderLcLpLimit is refused whatever the size
      (the header names a decoder the stub does not have; liblzma refuses it itself once a stream
      is decoded). A declared size of 0 is accepted whatever the stream holds: nothing is
      decoded, so nothing says where a stream would end. Otherwise the decoder must have reported
      the stream's end exactly at the declared size (decoder_options.h tells it the size; an end
      marker is allowed only directly after the last byte), within the stream's room; no byte may
      stand between the stream's end and an intact options block; and without one, bytes after
      the stream are spare and not read, except exactly kOptionsBlockSize of them: that is a
      block's room, so they are a damaged block (taken for no block, they would run the setup
      without what it was packed to do); so is a block whose marker, check and bits hold but
      whose silent words do not, whatever the declared size. */
#ifndef STUB_PAYLOAD_FORMAT_H
#define STUB_PAYLOAD_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kPayloadHeaderSize = 13,
    kPropertiesLimit = 9 * 5 * 5, /* every byte below names one lc/lp/pb combination */
    kDecoderLcLpLimit = 4,        /* liblzma's LZMA1 decoder takes lc + lp up to this */
    kMinDictionarySize = 4096,    /* the smallest dictionary liblzma takes */
    kOptionsBlockSize = 12,
    kPayloadLanguage = 1033 /* English (United States), as every template and setup carries it */
};

/* The setup options, as the block stores them (stubpack --wizard-name-first, --pass-exit-code). */
enum {
    /* The wizard's command line is its file's quoted path, then a space and the argument tail. */
    kOptionWizardNameFirst = 0x1,
    /* The setup exits with the wizard's exit code, or with the Windows error of its own failure. */
    kOptionPassExitCode = 0x2,
    /* When the argument tail holds one of the block's silent words (TailHoldsSilentWord), the
       setup shows neither its progress window nor an error box. */
    kOptionSilentSwitch = 0x4,
    kKnownOptions = kOptionWizardNameFirst | kOptionPassExitCode | kOptionSilentSwitch,
    kSilentWordsLimit = 1024 /* bytes of words, NULs included */
};

/* A stub template's empty slot: kPayloadHeaderSize bytes whose properties byte is 0xFF, which no
   stub accepts, so that the bare template reports itself corrupt; the stub reads no further. From
   the silent switch on, the slot also says which options the template's stub knows: their bits at
   kSlotKnownOptionsAt and the bits inverted at kSlotKnownCheckAt (a slot with zeros there says
   nothing, and its stub predates the declaration). */
enum { kSlotKnownOptionsAt = 5, kSlotKnownCheckAt = 9 };

typedef struct LzmaProperties {
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
} LzmaProperties;

/* What a payload resource holds, read from its bytes. */
typedef struct PayloadLayout {
    uint8_t properties;
    LzmaProperties split; /* meaningful for a properties byte below kPropertiesLimit */
    uint32_t dictionarySize;
    uint32_t declaredSize;
    uint32_t sizeHigh;
    int hasBlock;               /* an intact options block ends the resource */
    uint32_t options;           /* its kOption* bits; 0 without one */
    const uint8_t *silentWords; /* with kOptionSilentSwitch: the words, each ended by a NUL */
    uint32_t silentWordsSize;   /* their bytes, NULs included; 0 without the switch */
    int damagedWords;    /* a block intact but for its silent words, which is no intact block */
    size_t streamLength; /* the stream's room: from the header's end to the silent words, the
                            options block or the resource's end */
} PayloadLayout;

typedef enum PayloadVerdict {
    kPayloadAccepted = 0,
    kPayloadShort,            /* fewer bytes than the header */
    kPayloadPropertiesRange,  /* a properties byte of kPropertiesLimit or more */
    kPayloadSizeHigh,         /* the size's high half is not 0 */
    kPayloadBeyondDecoder,    /* lc + lp above kDecoderLcLpLimit */
    kPayloadStreamFault,      /* the stream does not end exactly at the declared size */
    kPayloadBytesBeforeBlock, /* bytes between the stream's end and an intact options block */
    kPayloadDamagedBlock      /* exactly a block's room after the stream, and no intact block;
                                 or a block intact but for its silent words */
} PayloadVerdict;

/* Splits a properties byte below kPropertiesLimit. */
LzmaProperties SplitProperties(uint8_t properties);

/* Reads the header and the options block into *layout (zeroed first, and filled as far as the
   bytes go) and gives the verdict of step 1: kPayloadAccepted, kPayloadShort,
   kPayloadPropertiesRange or kPayloadSizeHigh. The block is read whatever the header holds, so
   that a setup whose header or stream is damaged still knows its options. */
PayloadVerdict ReadPayloadLayout(const uint8_t *bytes, size_t length, PayloadLayout *layout);

/* The verdict of step 2 on a payload whose step 1 was kPayloadAccepted. `whole`: the decoder,
   given the stream's room, reported the stream's end exactly at the declared size (for a
   declared size of 0, where nothing is decoded, it is not read); `consumed`: the stream bytes it
   read then. */
PayloadVerdict JudgePayload(const PayloadLayout *layout, int whole, size_t consumed);

/* The dictionary the decoder is given for a payload of `declaredSize` bytes: as large as the
   payload, so that a match may reach back to its first byte. */
uint32_t PayloadDictionarySize(uint32_t declaredSize);

/* The options block for `options`, into out[0..kOptionsBlockSize). With kOptionSilentSwitch the
   block follows the words and their count (PutSilentWordsCount). */
void PutOptionsBlock(uint8_t *out, uint32_t options);

/* The count of `size` bytes of silent words, into out[0..4). */
void PutSilentWordsCount(uint8_t *out, uint32_t size);

/* Whether `size` bytes are silent words as a block carries them: 1 to kSilentWordsLimit bytes,
   each word of 1 or more bytes from 0x21 to 0x7E but the double quote, and each ended by a NUL. */
int IsSilentWords(const uint8_t *words, size_t size);

/* Whether the argument tail (a NUL-terminated text) holds one of the silent words as a whole
   word: a longest run of bytes that are no blank (0x01 to 0x20, as the start-up scan's blanks)
   equal to a word, letters A to Z and a to z alike. A quote is a byte like any other, so `"/S"`
   is no /S: a quoted argument is a value, not a switch. `words` as IsSilentWords takes them. */
int TailHoldsSilentWord(const char *tail, const uint8_t *words, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
