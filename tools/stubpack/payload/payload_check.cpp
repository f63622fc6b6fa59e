#include "payload_check.h"

#include "../../../src/payload/decoder_options.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace stubpack {

namespace {

const char kShort[] = "the payload is shorter than its 13-byte header";

// liblzma reads no byte once the stream is used up, yet a null input is undefined behaviour
// inside it (pointer arithmetic on null): the end is given this with nothing to read.
const uint8_t kNoInput = 0;

// The stub's decode of a payload's stream, given a piece at a time, with the stub's settings
// (decoder_options.h), so it ends the stream where the stub's does. Each piece of the decoded
// bytes goes to the sink as it comes.
class StreamDecoder {
public:
    using Sink = std::function<void(const uint8_t *, size_t)>;

    explicit StreamDecoder(const PayloadLayout &layout) : window_(size_t(1) << 20)
    {
        lzma_options_lzma o;
        SetPayloadDecoderOptions(&layout, &o);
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

    // Decodes the next `size` bytes of the stream, but for its last kHeldBack bytes so far, which
    // wait for what follows or for End. Once the stream has ended or failed, further bytes are not
    // read: they are spare.
    void Feed(const uint8_t *data, size_t size, const Sink &out)
    {
        const size_t total = held_.size() + size;
        if (total <= kHeldBack) {
            held_.insert(held_.end(), data, data + size);
            return;
        }
        const size_t now = total - kHeldBack; // of the held bytes first, then of `data`
        const size_t fromHeld = std::min(now, held_.size());
        Decode(held_.data(), fromHeld, out);
        Decode(data, now - fromHeld, out);
        held_.erase(held_.begin(), held_.begin() + ptrdiff_t(fromHeld));
        held_.insert(held_.end(), data + (now - fromHeld), data + size);
    }

    // After the last byte of the stream: decodes the held bytes and lets the decoder end. Whether
    // it reported the stream's end exactly at the declared size of `layout`.
    bool End(const PayloadLayout &layout, const Sink &out)
    {
        Decode(held_.data(), held_.size(), out);
        held_.clear();
        // Once the output is full the decoder may need one more call, with no room, to find the
        // stream's end; with nothing left to read it stops with LZMA_BUF_ERROR.
        s_.next_in = &kNoInput;
        s_.avail_in = 0;
        while (ret_ == LZMA_OK)
            Step(out);
        return ret_ == LZMA_STREAM_END && s_.total_out == layout.declaredSize;
    }

    // Why the stream did not end at the declared size, once End has said so.
    std::string Why(const PayloadLayout &layout) const
    {
        if (!fault_.empty())
            return fault_;
        const uint64_t decoded = s_.total_out;
        const uint64_t declared = layout.declaredSize;
        const std::string at =
            " after " + std::to_string(decoded) + " of " + std::to_string(declared) + " bytes";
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
    // liblzma (5.4.1 and 5.8.1 alike) refuses an end marker right after the declared size with
    // LZMA_DATA_ERROR when the stream's last few bytes come in a call of their own, where the same
    // stream given whole decodes: the stub gives it whole, so the last bytes wait until the end,
    // and how the payload is cut into pieces does not change the verdict. An end marker and the
    // range coder's last bytes take about a dozen bytes.
    static constexpr size_t kHeldBack = 64;

    void Decode(const uint8_t *data, size_t size, const Sink &out)
    {
        if (size == 0)
            return;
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
    std::vector<uint8_t> held_;   // the last bytes fed, not yet decoded
};

// The verdict of the stub's rule (format.h) in words; `decoder` is the one that decoded the
// stream, where there was a stream to decode.
std::string Reason(PayloadVerdict verdict, const PayloadLayout &layout,
                   const StreamDecoder *decoder)
{
    const uint64_t spare = decoder ? layout.streamLength - decoder->Consumed() : 0;
    switch (verdict) {
    case kPayloadAccepted: return "";
    case kPayloadShort: return kShort;
    case kPayloadPropertiesRange:
        return "the properties byte " + std::to_string(layout.properties) + " is not below 225";
    case kPayloadSizeHigh: return "the high half of the size is not 0";
    case kPayloadBeyondDecoder:
        return "lc + lp is above 4 (lc=" + std::to_string(layout.split.lc) +
               " lp=" + std::to_string(layout.split.lp) + "), which the stub's decoder refuses";
    case kPayloadStreamFault: return decoder ? decoder->Why(layout) : "the stream is damaged";
    case kPayloadBytesBeforeBlock:
        return std::to_string(spare) + " bytes after the stream are not the options block, " +
               "which follows them: the package is damaged";
    case kPayloadDamagedBlock:
        if (layout.damagedWords)
            return "the silent switches before the setup options block are damaged: the package "
                   "is damaged";
        return "the " + std::to_string(spare) +
               " bytes after the stream are no intact setup "
               "options block: the package is damaged";
    }
    return "the payload is refused";
}

} // namespace

std::optional<std::vector<uint8_t>> DecodePayload(const uint8_t *data, size_t size,
                                                  std::string *error)
{
    auto fail = [error](const std::string &why) -> std::optional<std::vector<uint8_t>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    PayloadLayout layout;
    const PayloadVerdict header = ReadPayloadLayout(data, size, &layout);
    if (header != kPayloadAccepted)
        return fail(Reason(header, layout, nullptr));
    std::vector<uint8_t> out;
    // Grown as it fills, so a damaged header that declares gigabytes costs only what decodes.
    const StreamDecoder::Sink keep = [&out](const uint8_t *p, size_t n) {
        out.insert(out.end(), p, p + n);
    };
    std::optional<StreamDecoder> decoder;
    bool whole = false;
    if (layout.declaredSize != 0) {
        decoder.emplace(layout);
        decoder->Feed(data + kPayloadHeaderSize, layout.streamLength, keep);
        whole = decoder->End(layout, keep);
    }
    const PayloadVerdict verdict =
        JudgePayload(&layout, whole, decoder ? size_t(decoder->Consumed()) : 0);
    if (verdict != kPayloadAccepted)
        return fail(Reason(verdict, layout, decoder ? &*decoder : nullptr));
    return out;
}

struct PayloadCheck::State {
    const uint8_t *wizard;
    size_t wizardSize;
    uint64_t fed = 0;
    uint32_t crc = 0; // of the bytes fed, to tell that they are the payload's start
    uint8_t header[kPayloadHeaderSize];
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
            PayloadLayout h;
            if (ReadPayloadLayout(st.header, kPayloadHeaderSize, &h) == kPayloadAccepted &&
                h.declaredSize != 0)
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
    PayloadLayout layout;
    const PayloadVerdict header = ReadPayloadLayout(payload, size, &layout);
    if (header != kPayloadAccepted)
        return refused(Reason(header, layout, nullptr));
    // What the stub decodes ends where an options block starts. The block may have been fed
    // too: the decoder does not read past the stream's end, unless the stream runs on into it.
    const uint64_t streamEnd = kPayloadHeaderSize + uint64_t(layout.streamLength);
    if (st.fed < streamEnd)
        Feed(payload + st.fed, size_t(streamEnd - st.fed));
    const StreamDecoder::Sink compare = [&st](const uint8_t *p, size_t n) { st.Compare(p, n); };
    const bool whole = st.decoder && st.decoder->End(layout, compare);
    if (st.decoder && st.decoder->Consumed() > layout.streamLength)
        return refused("the stream runs on past its end, into the options block");
    const PayloadVerdict verdict =
        JudgePayload(&layout, whole, st.decoder ? size_t(st.decoder->Consumed()) : 0);
    if (verdict != kPayloadAccepted)
        return refused(Reason(verdict, layout, st.decoder.get()));
    return !st.differs && st.compared == st.wizardSize ? Outcome::Same : Outcome::Other;
}

} // namespace stubpack
