#include "resource_tree.h"

#include "bytes.h"

#include <algorithm>
#include <map>
#include <set>

namespace stubpack {

namespace {

constexpr size_t kResourceDirectorySize = 16;
constexpr size_t kResourceEntrySize = 8;
constexpr size_t kResourceDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000u;
// Deeper trees than this are damaged or hostile; real ones have three levels.
constexpr int kMaxResourceDepth = 8;
// A linker writes each resource's data and each name once, so the copies the reader makes of an
// honest tree come to at most the file. A tree whose entries point at the same data or name many
// times over is damaged or made to exhaust the reader; this leaves room for a tool that lets a
// few entries share one resource.
constexpr uint64_t kMaxCopiesPerFileByte = 4;
// Longer names are cut where they are shown; Windows' own names are a few characters.
constexpr size_t kMaxNameShown = 64;

} // namespace

std::string ResourceName::ToString() const
{
    if (!isString)
        return std::to_string(id);
    std::string s = "\"";
    for (size_t i = 0; i < text.size() && i < kMaxNameShown; ++i) {
        const char16_t c = text[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            s += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            s += buf;
        }
    }
    if (text.size() > kMaxNameShown)
        return s + "...\" (" + std::to_string(text.size()) + " characters)";
    return s + "\"";
}

namespace {

// Where an RVA lies, as PeHeaders::FileOffset finds it (the first section in the table whose
// virtual range holds it), in log time: a tree's data entries are looked up one by one, and a file
// of many sections and many entries would otherwise take entries x sections steps. The ranges
// are cut at every section's start and end into pieces, each owned by the first section in the
// table that covers it.
class SectionIndex {
public:
    explicit SectionIndex(const PeHeaders &h)
    {
        std::vector<std::pair<uint64_t, size_t>> starts, ends; // position, section index
        for (size_t i = 0; i < h.sections.size(); ++i) {
            const Section &s = h.sections[i];
            const uint64_t extent = std::max(s.virtualSize, s.sizeOfRawData);
            if (extent == 0)
                continue;
            starts.emplace_back(s.virtualAddress, i);
            ends.emplace_back(uint64_t(s.virtualAddress) + extent, i);
        }
        std::sort(starts.begin(), starts.end());
        std::sort(ends.begin(), ends.end());
        std::set<size_t> open; // the sections covering the current piece, by table order
        size_t a = 0, b = 0;
        while (a < starts.size() || b < ends.size()) {
            const uint64_t at = std::min(a < starts.size() ? starts[a].first : UINT64_MAX,
                                         b < ends.size() ? ends[b].first : UINT64_MAX);
            for (; b < ends.size() && ends[b].first == at; ++b)
                open.erase(ends[b].second);
            for (; a < starts.size() && starts[a].first == at; ++a)
                open.insert(starts[a].second);
            pieces_.push_back({at, open.empty() ? nullptr : &h.sections[*open.begin()]});
        }
    }

    std::optional<size_t> FileOffset(uint32_t rva, uint32_t size) const
    {
        auto after = std::upper_bound(pieces_.begin(), pieces_.end(), uint64_t(rva),
                                      [](uint64_t v, const Piece &p) { return v < p.start; });
        if (after == pieces_.begin() || !std::prev(after)->section)
            return std::nullopt;
        const Section &s = *std::prev(after)->section;
        const uint64_t within = rva - s.virtualAddress;
        if (within + size > s.sizeOfRawData)
            return std::nullopt;
        return size_t(s.pointerToRawData + within);
    }

private:
    struct Piece {
        uint64_t start;
        const Section *section; // null in a gap between sections
    };
    std::vector<Piece> pieces_;
};

class ResourceReader {
public:
    ResourceReader(const std::vector<uint8_t> &f, const PeHeaders &h, size_t base, size_t limit)
        : f_(f), sections_(h), base_(base), limit_(limit),
          copyBudget_(kMaxCopiesPerFileByte * uint64_t(f.size()))
    {}

    void ReadDirectory(uint32_t offset, ResourceNode &node, int depth)
    {
        if (depth > kMaxResourceDepth)
            throw PeError("the resource tree is deeper than " + std::to_string(kMaxResourceDepth) +
                          " levels (damaged)");
        if (tables_.count(offset))
            throw PeError("the resource tree refers to the directory at " + Hex(offset) +
                          " twice (damaged)");
        Need(offset, kResourceDirectorySize, "a resource directory");
        const size_t at = base_ + offset;
        node.isData = false;
        node.characteristics = Le32(f_, at);
        node.timeDateStamp = Le32(f_, at + 4);
        node.majorVersion = Le16(f_, at + 8);
        node.minorVersion = Le16(f_, at + 10);
        const size_t count = size_t(Le16(f_, at + 12)) + Le16(f_, at + 14);
        Need(offset + kResourceDirectorySize, count * kResourceEntrySize, "resource entries");
        Claim(offset, kResourceDirectorySize + count * kResourceEntrySize);
        node.children.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const size_t e = at + kResourceDirectorySize + i * kResourceEntrySize;
            ResourceNode &child = node.children[i];
            const uint32_t name = Le32(f_, e);
            const uint32_t target = Le32(f_, e + 4);
            if (name & kHighBit)
                child.name = ResourceName::Named(ReadString(name & ~kHighBit));
            else
                child.name = ResourceName::Id(uint16_t(name));
            if (target & kHighBit)
                ReadDirectory(target & ~kHighBit, child, depth + 1);
            else
                ReadData(target, child);
        }
    }

private:
    void Need(uint64_t offset, uint64_t size, const char *what) const
    {
        if (offset > limit_ || size > limit_ - offset)
            throw PeError(std::string(what) + " at " + Hex(uint32_t(offset)) +
                          " lies outside the resource section (damaged)");
    }

    // Directory tables are written one after another; two that overlap would let a small file
    // read as any number of entries (each word an entry of every table over it). So every entry
    // read is a distinct 8 bytes of the section, and the nodes stay in proportion to it.
    void Claim(uint64_t offset, uint64_t size)
    {
        const uint64_t end = offset + size;
        auto next = tables_.lower_bound(offset);
        const bool hitsNext = next != tables_.end() && next->first < end;
        const bool hitsPrevious = next != tables_.begin() && std::prev(next)->second > offset;
        if (hitsNext || hitsPrevious)
            throw PeError("the resource directories at " + Hex(uint32_t(offset)) + " and " +
                          Hex(uint32_t(hitsNext ? next->first : std::prev(next)->first)) +
                          " overlap (damaged)");
        tables_.emplace(offset, end);
    }

    // Data and names are copied into the tree for each entry that points at them.
    void Copying(uint64_t size)
    {
        copied_ += size;
        if (copied_ > copyBudget_)
            throw PeError("the resource tree's entries share their data or names so much that a "
                          "copy for each would take more than " +
                          std::to_string(kMaxCopiesPerFileByte) + " times the file's " +
                          std::to_string(f_.size()) + " bytes (damaged)");
    }

    std::u16string ReadString(uint32_t offset)
    {
        Need(offset, 2, "a resource name");
        const uint16_t length = Le16(f_, base_ + offset);
        Need(offset + 2, uint64_t(length) * 2, "a resource name");
        Copying(2 + uint64_t(length) * 2);
        std::u16string s(length, u'\0');
        for (uint16_t i = 0; i < length; ++i)
            s[i] = char16_t(Le16(f_, base_ + offset + 2 + size_t(i) * 2));
        return s;
    }

    void ReadData(uint32_t offset, ResourceNode &node)
    {
        Need(offset, kResourceDataEntrySize, "a resource data entry");
        const size_t at = base_ + offset;
        node.isData = true;
        const uint32_t rva = Le32(f_, at);
        const uint32_t size = Le32(f_, at + 4);
        node.codePage = Le32(f_, at + 8);
        node.reserved = Le32(f_, at + 12);
        const std::optional<size_t> where = sections_.FileOffset(rva, size);
        if (!where)
            throw PeError("resource data at RVA " + Hex(rva) + " (" + std::to_string(size) +
                          " bytes) is not in the file (damaged)");
        Copying(size);
        node.data.assign(f_.begin() + long(*where), f_.begin() + long(*where + size));
    }

    const std::vector<uint8_t> &f_;
    const SectionIndex sections_;
    size_t base_;
    size_t limit_;
    std::map<uint64_t, uint64_t> tables_; // the directory tables read: start, end
    uint64_t copied_ = 0;
    uint64_t copyBudget_;
};

} // namespace

ResourceNode ReadResources(const std::vector<uint8_t> &file, const PeHeaders &h)
{
    const DataDirectory dir = h.Directory(kDirResource);
    if (dir.address == 0 || dir.size == 0)
        throw PeError("it has no resources");
    const Section *s = h.SectionAt(dir.address);
    if (!s)
        throw PeError("the resource directory's RVA " + Hex(dir.address) + " is in no section");
    const uint32_t within = dir.address - s->virtualAddress;
    if (within >= s->sizeOfRawData)
        throw PeError("the resource directory is not in the file");
    // Offsets in the tree are from the directory's start; anything in the same section is fair.
    ResourceReader reader(file, h, s->pointerToRawData + within, s->sizeOfRawData - within);
    ResourceNode root;
    reader.ReadDirectory(0, root, 0);
    return root;
}

namespace {

void Collect(const ResourceNode &node, ResourcePath &path, std::vector<ResourceLeaf> &out)
{
    for (const ResourceNode &child : node.children) {
        path.push_back(child.name);
        if (child.isData)
            out.push_back({path, &child});
        else
            Collect(child, path, out);
        path.pop_back();
    }
}

ResourceNode *Child(ResourceNode &node, uint16_t id)
{
    if (node.isData)
        return nullptr;
    for (ResourceNode &c : node.children)
        if (!c.name.isString && c.name.id == id)
            return &c;
    return nullptr;
}

} // namespace

std::vector<ResourceLeaf> ListResources(const ResourceNode &root)
{
    std::vector<ResourceLeaf> out;
    ResourcePath path;
    Collect(root, path, out);
    return out;
}

std::vector<ResourceLeaf> OtherEntries(const ResourceNode &root, uint16_t type, uint16_t name,
                                       uint16_t language)
{
    const ResourceNode *found = FindResource(root, type, name, language);
    std::vector<ResourceLeaf> out;
    for (ResourceLeaf &leaf : ListResources(root))
        if (leaf.path.size() >= 2 && leaf.path[0] == ResourceName::Id(type) &&
            leaf.path[1] == ResourceName::Id(name) && leaf.node != found)
            out.push_back(std::move(leaf));
    return out;
}

ResourceNode *FindResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language)
{
    ResourceNode *t = Child(root, type);
    ResourceNode *n = t ? Child(*t, name) : nullptr;
    ResourceNode *l = n ? Child(*n, language) : nullptr;
    return l && l->isData ? l : nullptr;
}

const ResourceNode *FindResource(const ResourceNode &root, uint16_t type, uint16_t name,
                                 uint16_t language)
{
    return FindResource(const_cast<ResourceNode &>(root), type, name, language);
}

namespace {

// The entry `id` of a directory, added where the order wants it when missing.
ResourceNode &Subdirectory(ResourceNode &dir, uint16_t id)
{
    if (ResourceNode *c = Child(dir, id))
        return *c;
    auto at = std::find_if(dir.children.begin(), dir.children.end(), [id](const ResourceNode &c) {
        return !c.name.isString && c.name.id > id;
    });
    ResourceNode node;
    node.name = ResourceName::Id(id);
    return *dir.children.insert(at, node);
}

void DropChild(ResourceNode &dir, const ResourceNode *child)
{
    dir.children.erase(dir.children.begin() + (child - dir.children.data()));
}

} // namespace

void PutResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language,
                 std::vector<uint8_t> data)
{
    ResourceNode &leaf = Subdirectory(Subdirectory(Subdirectory(root, type), name), language);
    if (!leaf.isData && !leaf.children.empty())
        throw PeError("the resource " + std::to_string(type) + "/" + std::to_string(name) + "/" +
                      std::to_string(language) + " is a directory, not data (damaged)");
    leaf.isData = true;
    leaf.data = std::move(data);
}

bool RemoveResource(ResourceNode &root, uint16_t type, uint16_t name, uint16_t language)
{
    ResourceNode *t = Child(root, type);
    ResourceNode *n = t ? Child(*t, name) : nullptr;
    ResourceNode *l = n ? Child(*n, language) : nullptr;
    if (!l || !l->isData)
        return false;
    DropChild(*n, l);
    if (n->children.empty())
        DropChild(*t, n);
    if (t->children.empty())
        DropChild(root, t);
    return true;
}

namespace {

// Where each part of the tree goes in the section, in GNU ld's order: the directories depth
// first in the file's entry order, the names, the data entry records, then the data, each blob
// 8-byte aligned. A template rewritten with its own payload so comes out as it went in.
struct Placement {
    std::vector<const ResourceNode *> dirs, named, leaves;
    std::map<const ResourceNode *, uint64_t> dirAt, nameAt, leafAt, dataAt;
    uint64_t size = 0;
};

void Walk(const ResourceNode &d, Placement &p)
{
    p.dirs.push_back(&d);
    for (const ResourceNode &c : d.children) {
        if (c.name.isString)
            p.named.push_back(&c);
        if (c.isData)
            p.leaves.push_back(&c);
        else
            Walk(c, p);
    }
}

Placement Place(const ResourceNode &root)
{
    Placement p;
    Walk(root, p);
    uint64_t pos = 0;
    for (const ResourceNode *d : p.dirs) {
        p.dirAt[d] = pos;
        pos += kResourceDirectorySize + d->children.size() * kResourceEntrySize;
    }
    for (const ResourceNode *n : p.named) {
        p.nameAt[n] = pos;
        pos += 2 + 2 * uint64_t(n->name.text.size());
    }
    pos = AlignUp(pos, 8);
    for (const ResourceNode *l : p.leaves) {
        p.leafAt[l] = pos;
        pos += kResourceDataEntrySize;
    }
    for (const ResourceNode *l : p.leaves) {
        pos = AlignUp(pos, 8);
        p.dataAt[l] = pos;
        pos += l->data.size();
    }
    p.size = AlignUp(pos, 8);
    return p;
}

void WriteDirectory(std::vector<uint8_t> &out, const Placement &p, const ResourceNode &d)
{
    const size_t at = size_t(p.dirAt.at(&d));
    Put32(out, at, d.characteristics);
    Put32(out, at + 4, d.timeDateStamp);
    Put16(out, at + 8, d.majorVersion);
    Put16(out, at + 10, d.minorVersion);
    const auto namedCount = std::count_if(d.children.begin(), d.children.end(),
                                          [](const ResourceNode &c) { return c.name.isString; });
    Put16(out, at + 12, uint16_t(namedCount));
    Put16(out, at + 14, uint16_t(d.children.size() - size_t(namedCount)));
    for (size_t j = 0; j < d.children.size(); ++j) {
        const ResourceNode &c = d.children[j];
        const size_t e = at + kResourceDirectorySize + j * kResourceEntrySize;
        Put32(out, e, c.name.isString ? kHighBit | uint32_t(p.nameAt.at(&c)) : c.name.id);
        Put32(out, e + 4,
              c.isData ? uint32_t(p.leafAt.at(&c)) : kHighBit | uint32_t(p.dirAt.at(&c)));
    }
}

void WriteName(std::vector<uint8_t> &out, const Placement &p, const ResourceNode &n)
{
    const size_t at = size_t(p.nameAt.at(&n));
    const std::u16string &s = n.name.text;
    Put16(out, at, uint16_t(s.size()));
    for (size_t j = 0; j < s.size(); ++j)
        Put16(out, at + 2 + 2 * j, uint16_t(s[j]));
}

void WriteData(std::vector<uint8_t> &out, const Placement &p, const ResourceNode &l,
               uint32_t sectionRva)
{
    const size_t at = size_t(p.leafAt.at(&l));
    const uint64_t dataAt = p.dataAt.at(&l);
    Put32(out, at, sectionRva + uint32_t(dataAt));
    Put32(out, at + 4, uint32_t(l.data.size()));
    Put32(out, at + 8, l.codePage);
    Put32(out, at + 12, l.reserved);
    std::copy(l.data.begin(), l.data.end(), out.begin() + long(dataAt));
}

} // namespace

std::vector<uint8_t> BuildResourceSection(const ResourceNode &root, uint32_t sectionRva)
{
    const Placement p = Place(root);
    if (p.size + sectionRva > UINT32_MAX)
        throw PeError("the resources would not fit a 32-bit image");
    std::vector<uint8_t> out(size_t(p.size), 0);
    for (const ResourceNode *d : p.dirs)
        WriteDirectory(out, p, *d);
    for (const ResourceNode *n : p.named)
        WriteName(out, p, *n);
    for (const ResourceNode *l : p.leaves)
        WriteData(out, p, *l, sectionRva);
    return out;
}

} // namespace stubpack
