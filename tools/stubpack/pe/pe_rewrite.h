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

// A setup holds one payload: RT_RCDATA 1 in language 1033, the entry stubpack writes and checks.
// Every other data entry filed as RT_RCDATA 1 (another language, a second entry of the type, name
// or language, a level deeper), in file order. A stub that looks its payload up by the user's
// language (FindResourceA takes the neutral language and the user's before 1033) would run such
// an entry instead of the payload that was checked.
std::vector<ResourceLeaf> OtherPayloads(const ResourceNode &root);
// That one entry, the payload's slot, or nullptr.
ResourceNode *PayloadSlot(ResourceNode &root);
const ResourceNode *PayloadSlot(const ResourceNode &root);
// PeError naming each of OtherPayloads(root) (the first few, and how many more), if there is any.
void RefuseOtherPayloads(const ResourceNode &root);
// "language 0", or the path for an entry that is not at the third level ("10/1/1033/7").
std::string PayloadEntryName(const ResourceLeaf &leaf);

// The template with its RT_RCDATA 1 (language 1033) data replaced by `payload`. Throws PeError
// with the reason when the template can't be rewritten so, among them other payloads (above);
// `report`, when given, is written only on success.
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
