// Putting a new payload into a stub template: the resource section rebuilt where it was with the
// payload swapped in, .reloc (if it follows) moved after it, the headers and checksum updated, a
// certificate dropped. Written for the template GNU ld links: the resource section is last or
// followed only by .reloc, and no other data directory points into either. Everything else of the
// template is kept byte for byte; a template given its own payload back comes out unchanged.
#ifndef STUBPACK_PE_REWRITE_H
#define STUBPACK_PE_REWRITE_H

#include "pe_image.h"
#include "resource_tree.h"

#include <cstdint>
#include <vector>

namespace stubpack {

struct RewriteReport {
    bool droppedCertificate = false;
    uint32_t certificateSize = 0;
};

// The template with its RT_RCDATA 1 (language 1033) data replaced by `payload`. Throws PeError
// with the reason when the template can't be rewritten so; `report`, when given, is written only
// on success.
std::vector<uint8_t> ReplacePayload(const std::vector<uint8_t> &templateFile,
                                    const std::vector<uint8_t> &payload,
                                    RewriteReport *report = nullptr);

// As ReplacePayload, with `resources` (the template's tree as ReadResources gives it, changed) in
// place of the template's own: the section is laid out from it, the payload put in its slot.
std::vector<uint8_t> ReplaceResources(const std::vector<uint8_t> &templateFile,
                                      const ResourceNode &resources,
                                      const std::vector<uint8_t> &payload,
                                      RewriteReport *report = nullptr);

} // namespace stubpack

#endif
