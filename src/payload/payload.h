// The payload resource and its loader.
//
// Layout of the resource (little-endian, no alignment; the layout of a .lzma file):
//
//   offset  width  field
//   0       1      properties byte   lc + 9 * lp + 45 * pb, below 225
//   1       4      dictionary size   not read: the whole payload buffer is the window
//   5       4      declared size     exact number of decoded bytes
//   9       4      size, high half   0 in every valid payload
//   13      ...    raw LZMA1 stream  ends exactly at the declared size
//   ...     12     setup options     optional: the resource's last 12 bytes, right after the stream
//
// The setup options block, present only in a setup packed with options (a setup without any
// holds exactly the header and the stream):
//
//   offset  width  field
//   0       4      marker            "SOPT"
//   4       4      options           kOption* bits; no other bit is set
//   8       4      check             the options with every bit inverted
//
// Stubs that know no options stop reading where the stream ends and run such a setup as one
// without. A stub that knows them finds an intact block (marker, check, no option it does not
// know) in the resource's last 12 bytes, and the stream must then end right where it begins.
// Without an intact block, bytes after the stream are spare and not read, as before, except
// exactly 12 of them: that is a block's room, so they are a damaged block, and the package is
// corrupt rather than run without what it was packed to do.
//
// LoadPayload finds the resource in the stored module in kPayloadLanguage only (FindResourceExA,
// LoadResource, LockResource, SizeofResource, in that order), refuses one whose bytes do not lie
// inside the module's image, reads the options block, checks the header and decodes the stream.
// The payload lands in one local-heap block: liblzma's own dictionary, where the linked
// release's layout is a known row of DictionaryLayout and the allocation proves it (see there),
// else a block of exactly the declared size, liblzma's output beside its dictionary. On
// success it writes the declared size to *sizeOut and hands the payload to the caller, who
// releases it with ReleasePayload once, whichever road it took. On any failure it
// returns NULL, leaves *sizeOut untouched and has nothing left allocated. A declared size of 0 is
// a success whatever the stream holds: an empty block and size 0, with nothing decoded. Otherwise
// refused as corrupt: a missing or short resource (none in kPayloadLanguage counts as missing,
// and one reaching past the image as damaged), a properties byte of 225 or more, a high half
// that is not 0, a stream that does not end exactly at the declared size (used up before it, an
// end marker before it, or going on past it: the stream is damaged, or the size is), one that
// refers before the start of the buffer, bytes between the stream and an intact options block,
// exactly a block's room of bytes after the stream that are no intact block, lc + lp above 4 (the
// decoder's limit), and a buffer or decoder state that cannot be allocated. An end marker directly
// after the last byte is accepted; other spare bytes after the stream are not read. The decoded
// bytes are not examined.
//
// *optionsOut, when given, is written on every road once the resource is found, the corrupt one
// included (a setup that passes exit codes must pass that one too): the block's options, 0 when
// there is none, kOptionsUnreadable when a block's room of bytes after the stream is no intact
// block.
#ifndef STUB_PAYLOAD_PAYLOAD_H
#define STUB_PAYLOAD_PAYLOAD_H

#include "../platform/win32.h"

struct PayloadHeader {
    BYTE properties;
    BYTE dictionarySize[4];
    BYTE declaredSize[4];
    BYTE sizeHigh[4];
};

static_assert(sizeof(PayloadHeader) == 13, "the header is packed by construction");

enum {
    kPropertiesLimit = 9 * 5 * 5, // every byte below names one lc/lp/pb combination
    kOptionsBlockSize = 12,
    kPayloadLanguage = 1033, // English (United States), as every template and setup carries it
};

// The setup options (stubpack --wizard-name-first, --pass-exit-code).
enum : DWORD {
    // The wizard's command line is its file's quoted path, then a space and the argument tail.
    kOptionWizardNameFirst = 0x1,
    // The setup exits with the wizard's exit code, or with the Windows error of its own failure.
    kOptionPassExitCode = 0x2,
    kKnownOptions = kOptionWizardNameFirst | kOptionPassExitCode,
    // Not stored: what LoadPayload reports for bytes after the stream that are no intact block.
    kOptionsUnreadable = 0x80000000u,
};

struct LzmaProperties {
    UINT lc;
    UINT lp;
    UINT pb;
};

// Splits a properties byte below kPropertiesLimit.
LzmaProperties SplitProperties(BYTE properties);

LPBYTE LoadPayload(DWORD *sizeOut, LPCSTR name, LPCSTR type, DWORD *optionsOut = NULL);

// Releases what LoadPayload returned (NULL does nothing).
void ReleasePayload(LPBYTE payload);

// How one liblzma release's raw LZMA1 decoder lays out its dictionary, read from its source
// (lz_decoder.c): for a dictionary of d bytes it makes one allocation of round16(max(d, 4096)) +
// reserve bytes (copySlack more where it was built with SIMD match copies), decodes the first byte
// at offset start and writes a zero just before it (at the block's last counted byte where start
// is 0, since its window wraps there). Decoding wraps only once the whole dictionary is full, so
// with the dictionary as large as the payload, the payload stands whole at block + start and
// liblzma's copy of each step's output is onto itself.
//
// LoadPayload takes that road only for a payload of at least kInPlaceMinimum bytes (below it the
// saving is nothing, and liblzma's other blocks could be taken for the dictionary), only for the
// linked release's own row (lzma_version_number), only when liblzma asks for exactly the block
// the row names, and only when the zero lands where the row says. Otherwise it decodes as before,
// into a block of exactly the declared size. One payload at a time is decoded in place; another
// loaded while it lives takes the other road.
struct DictionaryLayout {
    DWORD version; // lzma_version_number() of the release
    DWORD reserve;
    DWORD start;
    DWORD copySlack;
};

enum : DWORD { kInPlaceMinimum = 64 * 1024 };

// The row of the linked liblzma, or NULL for a release whose layout is not known.
const DictionaryLayout *LinkedDictionaryLayout();

// LoadPayload with the given row (NULL: never in place), so that a test can stand in a release
// whose layout differs from the linked one's.
LPBYTE LoadPayloadWithLayout(DWORD *sizeOut, LPCSTR name, LPCSTR type, DWORD *optionsOut,
                             const DictionaryLayout *layout);

// Whether `payload` is LoadPayload's result decoded in place, and still held.
bool PayloadDecodedInPlace(const BYTE *payload);

#endif
