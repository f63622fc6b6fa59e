// The payload resource and its loader.
//
// Layout of the resource (little-endian, no alignment; the layout of a .lzma file):
//
//   offset  width  field
//   0       1      properties byte   lc + 9 * lp + 45 * pb, below 225
//   1       4      dictionary size   not read: the whole payload buffer is the window
//   5       4      declared size     exact number of decoded bytes
//   9       4      size, high half   0 in every valid payload
//   13      ...    raw LZMA1 stream  ends exactly at the declared size; what follows is not read
//
// LoadPayload finds the resource in the stored module (FindResourceA, LoadResource, LockResource,
// SizeofResource, in that order), checks the header and decodes the stream into a new local-heap
// block of exactly the declared size. On success it writes that size to *sizeOut and hands the
// block to the caller, who releases it with LocalFree. On any failure it returns NULL, leaves
// *sizeOut untouched and has nothing left allocated. A declared size of 0 is a success whatever
// the stream holds: an empty block and size 0, with nothing decoded. Otherwise refused as corrupt:
// a missing or short resource, a properties byte of 225 or more, a high half that is not 0, a
// stream that does not end exactly at the declared size (used up before it, an end marker before
// it, or going on past it: the stream is damaged, or the size is), one that refers before the
// start of the buffer, lc + lp above 4 (the decoder's limit), and a buffer or decoder state that
// cannot be allocated. An end marker directly after the last byte is accepted, and bytes after
// the stream's end are not read. The decoded bytes are not examined.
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
};

struct LzmaProperties {
    UINT lc;
    UINT lp;
    UINT pb;
};

// Splits a properties byte below kPropertiesLimit.
LzmaProperties SplitProperties(BYTE properties);

LPBYTE LoadPayload(DWORD *sizeOut, LPCSTR name, LPCSTR type);

#endif
