/* What liblzma's raw decoder is told of a payload (format.h): the stub's loader and stubpack's
   check both decode with exactly these settings, so that their decoders end a stream at the same
   byte. LZMA_FILTER_LZMA1EXT is told the declared size, so it reports the stream's end only when
   the range coder is exactly finished there, and with LZMA_LZMA1EXT_ALLOW_EOPM an end marker is
   allowed only directly after the last byte. The dictionary is as large as the payload. For the
   C++ of both callers. */
#ifndef STUB_PAYLOAD_DECODER_OPTIONS_H
#define STUB_PAYLOAD_DECODER_OPTIONS_H

#include <lzma.h>

#include "format.h"

/* *options for `layout`, for the filter chain {LZMA_FILTER_LZMA1EXT, options}. */
static inline void SetPayloadDecoderOptions(const PayloadLayout *layout, lzma_options_lzma *options)
{
    *options = lzma_options_lzma();
    options->dict_size = PayloadDictionarySize(layout->declaredSize);
    options->lc = layout->split.lc;
    options->lp = layout->split.lp;
    options->pb = layout->split.pb;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = layout->declaredSize;
    options->ext_size_high = 0;
}

#endif
