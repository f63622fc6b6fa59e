// Arbitrary bytes as the manifest of `stubpack --manifest FILE`, and as a wizard's own manifest
// whose level `--manifest wizard` takes. ReadManifest must refuse with ResourceInputError or give
// the facts; a level it finds, written into a manifest of ours (with DPI awareness and without),
// must read back as that level, with the DPI awareness asked for.
#include <cstdint>
#include <vector>

#include "errors.h"
#include "fuzz_check.h"
#include "manifest_resource.h"

using namespace stubpack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ManifestFacts facts;
    try {
        facts = ReadManifest(std::vector<uint8_t>(data, data + size));
    } catch (const ResourceInputError &) {
        return 0;
    }
    FUZZ_CHECK(!facts.level || ParseLevel(facts.levelText) == facts.level);
    if (!facts.level)
        return 0;
    for (const bool dpiAware : {false, true}) {
        const ManifestFacts back = ReadManifest(BuildManifest(*facts.level, dpiAware));
        FUZZ_CHECK(back.level == facts.level && back.levelText == facts.levelText);
        FUZZ_CHECK(back.dpiAware == (dpiAware ? "true" : ""));
    }
    return 0;
}
