// Arbitrary bytes as a setup given to `stubpack --inspect` or `--extract`, which read files that
// may come from anywhere: the PE headers, the resource tree, its listing and the payload slot.
// Whatever the bytes, the readers must either refuse them with PeError or give a tree they read
// wholly from inside the file: no read out of bounds (ASan), no undefined arithmetic (UBSan), no
// endless walk. A tree that was read must also lay out again as a section (the rewrite's writer).
#include <cstdint>
#include <vector>

#include "pe_image.h"
#include "resource_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> file(data, data + size);
    stubpack::WhyNotAWindowsProgram(file);
    try {
        const stubpack::PeHeaders h = stubpack::ParsePeHeaders(file);
        stubpack::ComputePeChecksum(file.data(), file.size(), h.checkSumOffset);
        const stubpack::ResourceNode root = stubpack::ReadResources(file, h);
        for (const stubpack::ResourceLeaf &leaf : stubpack::ListResources(root))
            for (const stubpack::ResourceName &name : leaf.path)
                name.ToString();
        stubpack::FindResource(root, stubpack::kRtRcData, 1, stubpack::kLangEnUs);
        stubpack::BuildResourceSection(root, h.Directory(stubpack::kDirResource).address);
    } catch (const stubpack::PeError &) {
    }
    return 0;
}
