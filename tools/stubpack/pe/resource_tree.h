// The resource tree of a PE file: read from the resource section into plain nodes (order, names,
// directory fields and code pages as the file has them), searched, and laid out again as section
// bytes. ReadResources checks every offset, refuses loops, over-deep trees and directories that
// overlap, and never reads outside the section (or, for data, outside the section holding it); it
// refuses a tree whose entries share data or names so much that copying them for each entry
// would take more than a few times the file. A damaged or hostile tree is refused with PeError,
// and what reading takes, in memory and time, stays in proportion to the file.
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
    // "10", "\"NAME\"" (all but printable ASCII as \uXXXX; a name of more than 64 units as its
    // first 64, "...", and its length).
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

// The names on the way to a data entry (type, name, language for the usual three levels), read
// in place: they point into the tree, which must outlive the path and stay unchanged. A name
// above many entries is then not copied for each (a type name of 64 Ki units above 64 Ki entries
// would be 8 GiB of copies).
class ResourcePath {
public:
    size_t size() const { return names_.size(); }
    const ResourceName &operator[](size_t i) const { return *names_[i]; }
    void push_back(const ResourceName &name) { names_.push_back(&name); }
    void pop_back() { names_.pop_back(); }

    class const_iterator {
    public:
        explicit const_iterator(std::vector<const ResourceName *>::const_iterator at) : at_(at) {}
        const ResourceName &operator*() const { return **at_; }
        const_iterator &operator++()
        {
            ++at_;
            return *this;
        }
        bool operator!=(const const_iterator &o) const { return at_ != o.at_; }

    private:
        std::vector<const ResourceName *>::const_iterator at_;
    };
    const_iterator begin() const { return const_iterator(names_.begin()); }
    const_iterator end() const { return const_iterator(names_.end()); }

private:
    std::vector<const ResourceName *> names_;
};

// A data entry with the names on the way to it.
struct ResourceLeaf {
    ResourcePath path;
    const ResourceNode *node = nullptr;
};
std::vector<ResourceLeaf> ListResources(const ResourceNode &root);

// The data entry at type/name/language (numeric ids), or nullptr.
ResourceNode *FindResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language);
const ResourceNode *FindResource(const ResourceNode &root, uint16_t type, uint16_t name,
                                 uint16_t language);

// Every data entry filed under type/name but the one FindResource finds at `language`: the same
// type and name in other languages, under a second entry of the same type or name or language,
// or a level deeper. In file order.
std::vector<ResourceLeaf> OtherEntries(const ResourceNode &root, uint16_t type, uint16_t name,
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
