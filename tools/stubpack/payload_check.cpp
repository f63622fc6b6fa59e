#include "payload_check.h"

#include <lzma.h>

#include <algorithm>

namespace stubpack {

std::optional<std::vector<uint8_t>> DecodePayload(const uint8_t *data, size_t size,
                                                  std::string *error)
{
    auto fail = [error](const std::string &why) -> std::optional<std::vector<uint8_t>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<PayloadHeader> h = ParsePayloadHeader(data, size);
    if (!h)
        return fail("the payload is shorter than its 13-byte header");
    if (!h->propertiesInRange)
        return fail("the properties byte " + std::to_string(h->properties) +
                    " is not below 225");
    if (h->sizeHigh != 0)
        return fail("the high half of the size is not 0");
    if (h->split.lc + h->split.lp > 4)
        return fail("lc + lp is above 4 (lc=" + std::to_string(h->split.lc) +
                    " lp=" + std::to_string(h->split.lp) + "), which the stub's decoder refuses");
    const uint32_t declared = h->declaredSize;
    std::vector<uint8_t> out;
    if (declared == 0)
        return out;

    // Told the size, the decoder accepts the stream only when it ends exactly there (an end marker
    // only directly after the last byte), as the stub's does.
    lzma_options_lzma o = {};
    o.dict_size = std::max(declared, kMinDictionarySize);
    o.lc = h->split.lc;
    o.lp = h->split.lp;
    o.pb = h->split.pb;
    o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    o.ext_size_low = declared;
    o.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&s, filters);
    if (ret != LZMA_OK)
        return fail(ret == LZMA_MEM_ERROR ? "out of memory for the LZMA decoder"
                                          : "liblzma refused the decoder options");
    s.next_in = data + kPayloadHeaderSize;
    s.avail_in = h->streamLength;
    // Grown as it fills, so a damaged header that declares gigabytes costs only what decodes. Once
    // it is full the decoder may need one more call, with no room, to find the stream's end; with
    // nothing left to read it stops with LZMA_BUF_ERROR.
    const size_t step = size_t(8) << 20;
    while (ret == LZMA_OK) {
        if (s.avail_out == 0 && out.size() < declared) {
            const size_t before = out.size();
            out.resize(std::min<size_t>(declared, before + step));
            s.next_out = out.data() + before;
            s.avail_out = out.size() - before;
        }
        ret = lzma_code(&s, LZMA_RUN);
    }
    const uint64_t decoded = s.total_out;
    const uint64_t consumed = s.total_in;
    lzma_end(&s);
    // Spare bytes after the stream are not read, but those between it and an options block, and
    // exactly a block's room of them that is no intact block, are damage.
    const uint64_t spare = h->streamLength - consumed;
    if (ret == LZMA_STREAM_END && decoded == declared && h->options && spare != 0)
        return fail(std::to_string(spare) + " bytes after the stream are not the options block, " +
                    "which follows them: the package is damaged");
    if (ret == LZMA_STREAM_END && decoded == declared && !h->options && spare == kOptionsBlockSize)
        return fail("the " + std::to_string(spare) + " bytes after the stream are no intact setup "
                    "options block: the package is damaged");
    if (ret == LZMA_STREAM_END && decoded == declared)
        return out;
    const std::string at = " after " + std::to_string(decoded) + " of " +
                           std::to_string(declared) + " bytes";
    if (ret == LZMA_MEM_ERROR)
        return fail("out of memory in the LZMA decoder");
    if (ret == LZMA_DATA_ERROR && decoded == declared)
        return fail("the stream does not end at the declared size of " + std::to_string(declared) +
                    " bytes: the stream or its size is damaged");
    if (ret == LZMA_DATA_ERROR)
        return fail("the stream is damaged, or has an end marker," + at);
    return fail("the stream ends" + at);
}

} // namespace stubpack
