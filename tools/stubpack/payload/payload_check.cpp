#include "payload_check.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace stubpack {

namespace {

// Why the stub refuses a payload with this header before it decodes anything; "" when it does not.
std::string HeaderFault(const PayloadHeader &h)
{
    if (!h.propertiesInRange)
        return "the properties byte " + std::to_string(h.properties) + " is not below 225";
    if (h.sizeHigh != 0)
        return "the high half of the size is not 0";
    if (h.split.lc + h.split.lp > 4)
        return "lc + lp is above 4 (lc=" + std::to_string(h.split.lc) +
               " lp=" + std::to_string(h.split.lp) + "), which the stub's decoder refuses";
    return "";
}

const char kShort[] = "the payload is shorter than its 13-byte header";

// The stub's decode of a payload's stream, given a piece at a time. Told the size, the decoder
// accepts the stream only when it ends exactly there (an end marker only directly after the last
// byte), as the stub's does. Each piece of the decoded bytes goes to the sink as it comes.
class StreamDecoder {
public:
    using Sink = std::function<void(const uint8_t *, size_t)>;

    // `h` has no HeaderFault and declares at least one byte.
    explicit StreamDecoder(const PayloadHeader &h) : window_(size_t(1) << 20)
    {
        lzma_options_lzma o = {};
        o.dict_size = std::max(h.declaredSize, kMinDictionarySize);
        o.lc = h.split.lc;
        o.lp = h.split.lp;
        o.pb = h.split.pb;
        o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        o.ext_size_low = h.declaredSize;
        o.ext_size_high = 0;
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
        ret_ = lzma_raw_decoder(&s_, filters);
        if (ret_ != LZMA_OK)
            fault_ = ret_ == LZMA_MEM_ERROR ? "out of memory for the LZMA decoder"
                                            : "liblzma refused the decoder options";
    }
    ~StreamDecoder() { lzma_end(&s_); }
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Stream bytes read so far.
    uint64_t Consumed() const { return s_.total_in; }

    // Decodes the next `size` bytes of the stream. Once the stream has ended or failed, further
    // bytes are not read: they are spare.
    void Feed(const uint8_t *data, size_t size, const Sink &out)
    {
        s_.next_in = data;
        s_.avail_in = size;
        while (ret_ == LZMA_OK) {
            Step(out);
            // Room left and nothing left to read: the decoder waits for more of the stream.
            if (s_.avail_in == 0 && s_.avail_out != 0)
                break;
        }
        s_.avail_in = 0;
    }

    // After the last byte of the stream (`h` is the whole payload's header): lets the decoder end
    // and says why the stub refuses the payload, or "" when it does not.
    std::string End(const PayloadHeader &h, const Sink &out)
    {
        if (!fault_.empty())
            return fault_;
        // Once the output is full the decoder may need one more call, with no room, to find the
        // stream's end; with nothing left to read it stops with LZMA_BUF_ERROR.
        s_.next_in = nullptr;
        s_.avail_in = 0;
        while (ret_ == LZMA_OK)
            Step(out);
        const uint64_t decoded = s_.total_out;
        const uint64_t declared = h.declaredSize;
        // Spare bytes after the stream are not read, but those between it and an options block,
        // and exactly a block's room of them that is no intact block, are damage.
        const uint64_t spare = h.streamLength - s_.total_in;
        const bool whole = ret_ == LZMA_STREAM_END && decoded == declared;
        if (whole && h.options && spare != 0)
            return std::to_string(spare) + " bytes after the stream are not the options block, " +
                   "which follows them: the package is damaged";
        if (whole && !h.options && spare == kOptionsBlockSize)
            return "the " + std::to_string(spare) + " bytes after the stream are no intact setup "
                   "options block: the package is damaged";
        if (whole)
            return "";
        const std::string at = " after " + std::to_string(decoded) + " of " +
                               std::to_string(declared) + " bytes";
        if (ret_ == LZMA_MEM_ERROR)
            return "out of memory in the LZMA decoder";
        if (ret_ == LZMA_DATA_ERROR && decoded == declared)
            return "the stream does not end at the declared size of " + std::to_string(declared) +
                   " bytes: the stream or its size is damaged";
        if (ret_ == LZMA_DATA_ERROR)
            return "the stream is damaged, or has an end marker," + at;
        return "the stream ends" + at;
    }

private:
    void Step(const Sink &out)
    {
        s_.next_out = window_.data();
        s_.avail_out = window_.size();
        ret_ = lzma_code(&s_, LZMA_RUN);
        const size_t n = window_.size() - s_.avail_out;
        if (n != 0)
            out(window_.data(), n);
    }

    lzma_stream s_ = LZMA_STREAM_INIT;
    lzma_ret ret_ = LZMA_OK;
    std::string fault_;
    std::vector<uint8_t> window_; // each call's output, before the sink takes it
};

} // namespace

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
        return fail(kShort);
    const std::string fault = HeaderFault(*h);
    if (!fault.empty())
        return fail(fault);
    std::vector<uint8_t> out;
    if (h->declaredSize == 0)
        return out;
    // Grown as it fills, so a damaged header that declares gigabytes costs only what decodes.
    const StreamDecoder::Sink keep = [&out](const uint8_t *p, size_t n) {
        out.insert(out.end(), p, p + n);
    };
    StreamDecoder decoder(*h);
    decoder.Feed(data + kPayloadHeaderSize, h->streamLength, keep);
    const std::string why = decoder.End(*h, keep);
    if (!why.empty())
        return fail(why);
    return out;
}

struct PayloadCheck::State {
    const uint8_t *wizard;
    size_t wizardSize;
    uint64_t fed = 0;
    uint32_t crc = 0; // of the bytes fed, to tell that they are the payload's start
    uint8_t header[kPayloadHeaderSize];
    std::string headerFault;
    std::unique_ptr<StreamDecoder> decoder; // once the header is in, if it declares any byte
    size_t compared = 0;                    // decoded bytes so far
    bool differs = false;

    void Compare(const uint8_t *p, size_t n)
    {
        if (!differs && (n > wizardSize - compared || std::memcmp(p, wizard + compared, n) != 0))
            differs = true;
        compared += std::min(n, wizardSize - compared);
    }
};

PayloadCheck::PayloadCheck(const uint8_t *wizard, size_t size) : state_(new State)
{
    state_->wizard = wizard;
    state_->wizardSize = size;
}

PayloadCheck::~PayloadCheck() = default;

void PayloadCheck::Feed(const uint8_t *data, size_t size)
{
    State &st = *state_;
    st.crc = lzma_crc32(data, size, st.crc);
    if (st.fed < kPayloadHeaderSize) {
        const size_t n = std::min<uint64_t>(size, kPayloadHeaderSize - st.fed);
        std::copy(data, data + n, st.header + st.fed);
        st.fed += n;
        data += n;
        size -= n;
        if (st.fed == kPayloadHeaderSize) {
            const PayloadHeader h = *ParsePayloadHeader(st.header, kPayloadHeaderSize);
            st.headerFault = HeaderFault(h);
            if (st.headerFault.empty() && h.declaredSize != 0)
                st.decoder = std::make_unique<StreamDecoder>(h);
        }
    }
    st.fed += size;
    if (st.decoder && size != 0)
        st.decoder->Feed(data, size, [&st](const uint8_t *p, size_t n) { st.Compare(p, n); });
}

PayloadCheck::Outcome PayloadCheck::Finish(const uint8_t *payload, size_t size, std::string *why)
{
    State &st = *state_;
    auto refused = [why](const std::string &text) {
        if (why)
            *why = text;
        return Outcome::Refused;
    };
    if (st.fed > size || lzma_crc32(payload, size_t(st.fed), 0) != st.crc)
        return refused("the bytes checked are not the payload's start");
    const std::optional<PayloadHeader> h = ParsePayloadHeader(payload, size);
    if (!h)
        return refused(kShort);
    // What the stub decodes ends where an options block starts. The block may have been fed
    // too: the decoder does not read past the stream's end, unless the stream runs on into it.
    const uint64_t streamEnd = kPayloadHeaderSize + uint64_t(h->streamLength);
    if (st.fed < streamEnd)
        Feed(payload + st.fed, size_t(streamEnd - st.fed));
    if (!st.headerFault.empty())
        return refused(st.headerFault);
    if (st.decoder && st.decoder->Consumed() > h->streamLength)
        return refused("the stream runs on past its end, into the options block");
    if (st.decoder) {
        const std::string fault =
            st.decoder->End(*h, [&st](const uint8_t *p, size_t n) { st.Compare(p, n); });
        if (!fault.empty())
            return refused(fault);
    }
    return !st.differs && st.compared == st.wizardSize ? Outcome::Same : Outcome::Other;
}

} // namespace stubpack
