// Arbitrary bytes two ways: as the RT_VERSION block of a setup that `stubpack --inspect` lists,
// and as the values of `--version-info`, one KEY=VALUE item per NUL-separated piece (as argv holds
// them). ReadVersionResource must give nullopt or strings read from inside the block; whatever
// ParseVersionInfo accepts (the items, or the strings a block read back as items), written as a
// version block, must read back as it was: the strings in their order and the fixed versions
// and flags.
#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "fuzz_check.h"
#include "version_resource.h"

using namespace stubpack;

namespace {

void RoundTrip(const std::vector<std::string> &items)
{
    VersionInfo info;
    std::vector<std::string> notes;
    try {
        info = ParseVersionInfo(items, &notes);
    } catch (const ResourceInputError &) {
        return;
    }
    const std::optional<VersionInfo> back = ReadVersionResource(BuildVersionResource(info));
    FUZZ_CHECK(back);
    FUZZ_CHECK(back->strings == info.strings);
    FUZZ_CHECK(back->fileVersion == info.fileVersion);
    FUZZ_CHECK(back->productVersion == info.productVersion);
    FUZZ_CHECK(back->fileFlags == info.fileFlags);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> block(data, data + size);
    if (const std::optional<VersionInfo> shown = ReadVersionResource(block)) {
        std::vector<std::string> items;
        for (const auto &[key, value] : shown->strings)
            items.push_back(key + "=" + value);
        RoundTrip(items);
    }
    std::vector<std::string> items(1);
    for (size_t i = 0; i < size; ++i)
        if (data[i] == 0)
            items.emplace_back();
        else
            items.back() += char(data[i]);
    RoundTrip(items);
    return 0;
}
