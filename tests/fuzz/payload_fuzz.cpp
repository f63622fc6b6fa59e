// Arbitrary bytes as the payload resource. LoadPayload must not crash, must read nothing outside
// the resource (the fake serves it from an exactly sized block), must write nothing outside the
// block it hands over, and must leave exactly one block (a success: the payload's own, or liblzma's
// dictionary that holds it) or none (a refusal); ReleasePayload must then leave none.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fake_win32.h"
#include "payload/payload.h"
#include "platform/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *scratch = "/tmp";
    fake::Reset(scratch);
    // Declared sizes are 32 bits wide; keep the fuzzer's memory bounded the way a real machine
    // would, by refusing large blocks.
    fake::SetHeapLimit(4u << 20);
    fake::AddResource(10, 1, std::vector<uint8_t>(data, data + size));
    g_hModule = fake::Module();

    DWORD out = 0xDEADBEEF;
    LPBYTE buffer = LoadPayload(&out, MAKEINTRESOURCE(1), RT_RCDATA);
    if (buffer != nullptr) {
        if (fake::LiveBlocks() != 1 || (!PayloadDecodedInPlace(buffer) && !fake::IsLive(buffer)) ||
            size < 13)
            std::abort();
        volatile uint8_t sink = 0;
        for (DWORD i = 0; i < out; ++i) // every byte handed over is readable
            sink = sink + buffer[i];
        ReleasePayload(buffer);
    } else if (out != 0xDEADBEEF) {
        std::abort();
    }
    if (fake::LiveBlocks() != 0 || fake::BadFrees() != 0)
        std::abort();
    return 0;
}
