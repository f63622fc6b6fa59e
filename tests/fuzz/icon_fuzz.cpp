// Arbitrary bytes as the .ico file of `stubpack --icon`, and as the icon group of a setup that
// `--inspect` lists. ParseIcoFile must refuse with ResourceInputError or give frames read wholly
// from inside the file; the frames it gives, put into a template's icon group, must read back as
// they were: an entry per frame with its size, depth and bytes, naming an RT_ICON that holds
// exactly the frame's image. ReadIconGroup must refuse a damaged group with PeError.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "icon_resource.h"
#include "resource_tree.h"

using namespace stubpack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> file(data, data + size);
    try {
        ReadIconGroup(file);
    } catch (const PeError &) {
    }
    std::vector<IconFrame> frames;
    try {
        frames = ParseIcoFile(file);
    } catch (const ResourceInputError &) {
        return 0;
    }
    FUZZ_CHECK(!frames.empty());

    // A template's group of one image, and an RT_ICON the group does not list.
    ResourceNode root;
    PutResource(root, kRtGroupIcon, 1, kLangEnUs,
                {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 1, 0});
    PutResource(root, kRtIcon, 1, kLangEnUs, {1, 2, 3, 4});
    PutResource(root, kRtIcon, 2, kLangEnUs, {5});
    ReplaceIcon(root, 1, frames);
    const ResourceNode *group = FindResource(root, kRtGroupIcon, 1, kLangEnUs);
    FUZZ_CHECK(group != nullptr);
    const std::vector<IconGroupEntry> entries = ReadIconGroup(group->data);
    FUZZ_CHECK(entries.size() == frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const IconFrame &f = frames[i];
        const IconGroupEntry &e = entries[i];
        FUZZ_CHECK(e.width == (f.width ? f.width : 256u));
        FUZZ_CHECK(e.height == (f.height ? f.height : 256u));
        FUZZ_CHECK(e.bitCount == f.bitCount && e.bytes == f.image.size());
        FUZZ_CHECK(e.id != 2); // taken by the image the group did not list
        const ResourceNode *image = FindResource(root, kRtIcon, e.id, kLangEnUs);
        FUZZ_CHECK(image != nullptr && image->data == f.image);
    }
    FUZZ_CHECK(FindResource(root, kRtIcon, 2, kLangEnUs)->data == std::vector<uint8_t>{5});
    return 0;
}
