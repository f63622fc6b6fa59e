// The payload resource and its loader. The format and the rule by which a payload is accepted
// are format.h's, shared with stubpack; LoadPayload is the stub's caller of that rule.
//
// LoadPayload finds the resource in the stored module in kPayloadLanguage only (FindResourceExA,
// LoadResource, LockResource, SizeofResource, in that order), refuses one whose bytes do not lie
// inside the module's image, reads its layout (ReadPayloadLayout) and decodes the stream.
// The payload lands in one local-heap block: liblzma's own dictionary, where the linked
// release's layout is a known row of DictionaryLayout and the allocation proves it (see there),
// else a block of exactly the declared size, liblzma's output beside its dictionary. On
// success it writes the declared size to *sizeOut and hands the payload to the caller, who
// releases it with ReleasePayload once, whichever road it took. On any failure it
// returns NULL, leaves *sizeOut untouched and has nothing left allocated. Refused as corrupt:
// whatever format.h's rule refuses (a declared size of 0 is an empty block and size 0, with
// nothing decoded), a missing resource (none in kPayloadLanguage counts as missing), one
// reaching past the image, and a buffer or decoder state that cannot be allocated. A header
// fault is refused before anything is allocated; lc + lp above the decoder's limit by liblzma
// once it is asked to decode, and for a declared size of 0 (nothing to decode) by the rule after
// the empty block is allocated. The decoded bytes are not examined.
//
// *optionsOut, when given, is written on every road once the resource is found and holds a
// header, the corrupt one included (a setup that passes exit codes must pass that one too): the
// block's options, 0 when there is none, kOptionsUnreadable when a block's room of bytes after
// the stream is no intact block.
#ifndef STUB_PAYLOAD_PAYLOAD_H
#define STUB_PAYLOAD_PAYLOAD_H

#include "../platform/win32.h"
#include "format.h"

// Not stored: what LoadPayload reports for bytes after the stream that are no intact block.
enum : DWORD { kOptionsUnreadable = 0x80000000u };

LPBYTE LoadPayload(DWORD *sizeOut, LPCSTR name, LPCSTR type, DWORD *optionsOut = NULL);

// Whether the payload resource that LoadPayload would find carries kOptionSilentSwitch with a
// word that `argumentTail` holds (TailHoldsSilentWord). Read before the progress window is made,
// from the stored module's image as the loader mapped it: its resource directory is walked in
// memory, every read inside the image, and no platform call is made, so that a setup without the
// switch makes exactly the calls it always made. A resource the walk cannot find or read, and a
// block that is not intact, silence nothing.
bool SilencedBy(LPCSTR argumentTail, LPCSTR name, LPCSTR type);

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
