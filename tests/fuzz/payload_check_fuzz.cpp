// Arbitrary bytes as the payload resource, judged by both callers of the payload rule: the stub's
// LoadPayload through the fake and stubpack's check (DecodePayload, and PayloadCheck fed the
// bytes in pieces whose size the input's first byte picks). They must give the same verdict, the
// same decoded bytes and the same options; --inspect's reading of the options must be the stub's.
// The stub allocates the declared size before it decodes and the fake refuses large blocks, as a
// machine short of memory would; the packer decodes only what the stream holds, so the verdicts
// are compared where the stub has the room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_win32.h"
#include "payload/payload.h"
#include "platform/module.h"
#include "payload_check.h"

namespace {

const size_t kHeapLimit = size_t(8) << 20;
// What the stub may need beside a payload's own block: liblzma's reserve and its model.
const size_t kDecoderRoom = size_t(64) << 10;
const DWORD kUntouched = 0xDEADBEEF;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *scratch = "/tmp";
    fake::Reset(scratch);
    fake::SetHeapLimit(kHeapLimit);
    const std::vector<uint8_t> resource(data, data + size);
    fake::AddResource(10, 1, resource);
    g_hModule = fake::Module();

    DWORD out = kUntouched, options = kUntouched;
    LPBYTE stub = LoadPayload(&out, MAKEINTRESOURCE(1), RT_RCDATA, &options);

    PayloadLayout layout;
    ReadPayloadLayout(data, size, &layout);
    if (layout.declaredSize <= kHeapLimit - kDecoderRoom) {
        std::string why;
        const auto packer = stubpack::DecodePayload(data, size, &why);
        if ((stub != nullptr) != packer.has_value())
            std::abort(); // a verdict that differs
        if (stub != nullptr &&
            (out != packer->size() || (out != 0 && std::memcmp(stub, packer->data(), out) != 0)))
            std::abort(); // other bytes decoded
        const std::vector<uint8_t> wizard = packer ? *packer : std::vector<uint8_t>();
        stubpack::PayloadCheck check(wizard.data(), wizard.size());
        const size_t piece = size != 0 ? 1 + data[0] % 64 : 1;
        for (size_t at = 0; at < size; at += piece)
            check.Feed(data + at, std::min(piece, size - at));
        std::string checkWhy;
        const auto outcome = check.Finish(data, size, &checkWhy);
        if ((outcome == stubpack::PayloadCheck::Outcome::Same) != packer.has_value() ||
            outcome == stubpack::PayloadCheck::Outcome::Other)
            std::abort(); // the check fed in pieces judges otherwise
    }

    // The options: none read from a resource shorter than a header; else the intact block's, or
    // unreadable where its room holds none.
    const auto header = stubpack::ParsePayloadHeader(data, size);
    if (!header                         ? options != kUntouched
        : options == kOptionsUnreadable ? header->options.has_value()
                                        : options != header->options.value_or(0))
        std::abort();

    // The stub decides silence from its image before it looks the payload up: the same block,
    // the same words, as the packer reads them. The tail's words are "x" and "/s", either one
    // matched with its letters in either case.
    bool packerSilent = false;
    if (header && header->options && (*header->options & kOptionSilentSwitch))
        for (const std::string &w : header->silentWords)
            packerSilent = packerSilent || w == "x" || w == "X" || w == "/S" || w == "/s";
    if (SilencedBy("x /s", MAKEINTRESOURCE(1), RT_RCDATA) != packerSilent)
        std::abort();

    if (stub != nullptr)
        ReleasePayload(stub);
    if (fake::LiveBlocks() != 0 || fake::BadFrees() != 0)
        std::abort();
    return 0;
}
