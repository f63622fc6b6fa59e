// The resource tree of a PE file: read from the resource section into plain nodes (order, names,
// directory fields and code pages as the file has them), searched, and laid out again as section
// bytes. ReadResources checks every offset, refuses loops and over-deep trees, and never reads
// outside the section (or, for data, outside the section holding it): a damaged or hostile tree
// is refused with PeError.
#ifndef STUBPACK_RESOURCE_TREE_H
#define STUBPACK_RESOURCE_TREE_H

#include "pe_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

// The resource types stubpack reads or writes, and the template's language. The payload slot is
// RT_RCDATA 1.
enum : uint16_t {
    kRtIcon = 3,
    kRtDialog = 5,
    kRtString = 6,
    kRtRcData = 10,
    kRtGroupIcon = 14,
    kRtVersion = 16,
    kRtManifest = 24,
    kLangEnUs = 1033,
};

struct ResourceName {
    bool isString = false;
    uint16_t id = 0;
    std::u16string text;

    static ResourceName Id(uint16_t id) { return ResourceName{false, id, {}}; }
    static ResourceName Named(const std::u16string &s) { return ResourceName{true, 0, s}; }
    bool operator==(const ResourceName &o) const
    {
        return isString == o.isString && (isString ? text == o.text : id == o.id);
    }
    // "10", "\"NAME\"" (non-ASCII as \uXXXX).
    std::string ToString() const;
};

// One directory or data entry of the resource tree, as the file has them (order kept).
struct ResourceNode {
    ResourceName name; // the entry's name in its parent; unused at the root
    bool isData = false;
    // A directory's fields and entries.
    uint32_t characteristics = 0;
    uint32_t timeDateStamp = 0;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    std::vector<ResourceNode> children;
    // A data entry's fields and bytes.
    std::vector<uint8_t> data;
    uint32_t codePage = 0;
    uint32_t reserved = 0;
};

// The tree the resource data directory points at. Throws PeError if there is none or it is damaged.
ResourceNode ReadResources(const std::vector<uint8_t> &file, const PeHeaders &headers);

// A data entry with the names on the way to it (type, name, language for the usual three levels).
struct ResourceLeaf {
    std::vector<ResourceName> path;
    const ResourceNode *node = nullptr;
};
std::vector<ResourceLeaf> ListResources(const ResourceNode &root);

// The data entry at type/name/language (numeric ids), or nullptr.
ResourceNode *FindResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language);
const ResourceNode *FindResource(const ResourceNode &root, uint16_t type, uint16_t name,
                                 uint16_t language);

// Puts `data` at type/name/language, replacing the data there or adding the entry, with the
// directories it needs in the order a loader's binary search expects (named entries first, ids
// ascending). A new entry takes code page 0, as GNU windres writes it.
void PutResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language,
                 std::vector<uint8_t> data);
// Removes the data entry at type/name/language, and the directories that are then empty; false
// when there is none.
bool RemoveResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language);

// The section bytes for the tree when the section starts at sectionRva: directories (depth first),
// names, data entry records, then the data, each blob 8-byte aligned: GNU ld's layout.
std::vector<uint8_t> BuildResourceSection(const ResourceNode &root, uint32_t sectionRva);

} // namespace stubpack

#endif
