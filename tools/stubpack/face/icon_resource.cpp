#include "icon_resource.h"

#include "bytes.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace stubpack {

namespace {

constexpr size_t kIconHeaderSize = 6;
constexpr size_t kIcoEntrySize = 16;
constexpr size_t kGroupEntrySize = 14;
constexpr size_t kBitmapInfoHeaderSize = 40;
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::string Frame(size_t i)
{
    return "frame " + std::to_string(i + 1);
}

// Planes and bits per pixel from the image itself: a bitmap's header, or a PNG's IHDR (bit depth
// times channels).
void FillDepthFromImage(IconFrame &f)
{
    const std::vector<uint8_t> &img = f.image;
    if (f.png) {
        if (img.size() >= 33 && std::memcmp(&img[12], "IHDR", 4) == 0) {
            static const unsigned channels[7] = {1, 0, 3, 1, 2, 0, 4}; // by colour type
            const unsigned depth = img[24], type = img[25];
            if (f.planes == 0)
                f.planes = 1;
            if (f.bitCount == 0 && type < 7 && channels[type] != 0)
                f.bitCount = uint16_t(type == 3 ? depth : depth * channels[type]);
        }
        return;
    }
    if (f.planes == 0)
        f.planes = Le16(img, 12);
    if (f.bitCount == 0)
        f.bitCount = Le16(img, 14);
}

} // namespace

std::vector<IconFrame> ParseIcoFile(const std::vector<uint8_t> &file)
{
    if (file.size() < kIconHeaderSize)
        throw ResourceInputError("it is " + std::to_string(file.size()) +
                                 " bytes, shorter than the 6-byte icon header");
    if (Le16(file, 0) != 0 || Le16(file, 2) != 1)
        throw ResourceInputError(Le16(file, 0) == 0 && Le16(file, 2) == 2
                                     ? "it is a cursor file (type 2), not an icon"
                                     : "its header is not an icon file's (reserved 0, type 1)");
    const size_t count = Le16(file, 4);
    if (count == 0)
        throw ResourceInputError("it has no frames");
    const size_t directoryEnd = kIconHeaderSize + count * kIcoEntrySize;
    if (directoryEnd > file.size())
        throw ResourceInputError("its directory of " + std::to_string(count) +
                                 " frames is cut off at " + std::to_string(file.size()) + " bytes");
    std::vector<IconFrame> frames(count);
    std::vector<std::pair<uint64_t, size_t>> starts; // offset, frame
    for (size_t i = 0; i < count; ++i) {
        const size_t e = kIconHeaderSize + i * kIcoEntrySize;
        IconFrame &f = frames[i];
        f.width = file[e];
        f.height = file[e + 1];
        f.colorCount = file[e + 2];
        f.planes = Le16(file, e + 4);
        f.bitCount = Le16(file, e + 6);
        const uint32_t size = Le32(file, e + 8);
        const uint32_t offset = Le32(file, e + 12);
        if (size == 0)
            throw ResourceInputError(Frame(i) + " is empty");
        if (offset < directoryEnd)
            throw ResourceInputError(Frame(i) + " at offset " + std::to_string(offset) +
                                     " lies inside the icon directory");
        if (!Fits(file, offset, size))
            throw ResourceInputError(Frame(i) + " (" + std::to_string(size) + " bytes at offset " +
                                     std::to_string(offset) + ") lies outside the file of " +
                                     std::to_string(file.size()) + " bytes");
        f.image.assign(file.begin() + long(offset), file.begin() + long(offset + size));
        f.png = size >= sizeof kPngSignature &&
                std::memcmp(f.image.data(), kPngSignature, sizeof kPngSignature) == 0;
        if (!f.png && (size < kBitmapInfoHeaderSize || Le32(f.image, 0) != kBitmapInfoHeaderSize))
            throw ResourceInputError(Frame(i) + " is neither a PNG image nor a bitmap");
        FillDepthFromImage(f);
        starts.emplace_back(offset, i);
    }
    std::sort(starts.begin(), starts.end());
    for (size_t k = 1; k < starts.size(); ++k) {
        const auto [prevAt, prev] = starts[k - 1];
        if (prevAt + frames[prev].image.size() > starts[k].first)
            throw ResourceInputError(
                "frames " + std::to_string(std::min(prev, starts[k].second) + 1) + " and " +
                std::to_string(std::max(prev, starts[k].second) + 1) + " overlap");
    }
    return frames;
}

std::vector<IconGroupEntry> ReadIconGroup(const std::vector<uint8_t> &data)
{
    if (data.size() < kIconHeaderSize || Le16(data, 2) != 1)
        throw PeError("the icon group's header is damaged");
    const size_t count = Le16(data, 4);
    if (!Fits(data, kIconHeaderSize, uint64_t(count) * kGroupEntrySize))
        throw PeError("the icon group's " + std::to_string(count) + " entries are cut off");
    std::vector<IconGroupEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = kIconHeaderSize + i * kGroupEntrySize;
        entries[i].width = data[e] ? data[e] : 256;
        entries[i].height = data[e + 1] ? data[e + 1] : 256;
        entries[i].bitCount = Le16(data, e + 6);
        entries[i].bytes = Le32(data, e + 8);
        entries[i].id = Le16(data, e + 12);
    }
    return entries;
}

void ReplaceIcon(ResourceNode &root, uint16_t group, const std::vector<IconFrame> &frames)
{
    const std::vector<ResourceLeaf> leaves = ListResources(root);
    const ResourceLeaf *groupLeaf = nullptr;
    for (const ResourceLeaf &l : leaves) {
        if (l.path.size() == 3 && l.path[0] == ResourceName::Id(kRtGroupIcon) &&
            l.path[1] == ResourceName::Id(group) && !l.path[2].isString) {
            if (groupLeaf)
                throw PeError("the icon group " + std::to_string(group) +
                              " is there in more than one language");
            groupLeaf = &l;
        }
    }
    if (!groupLeaf)
        throw PeError("it has no icon group " + std::to_string(group) +
                      " (RT_GROUP_ICON) to replace");
    const uint16_t language = groupLeaf->path[2].id;

    std::set<uint16_t> old;
    for (const IconGroupEntry &e : ReadIconGroup(groupLeaf->node->data))
        old.insert(e.id);
    for (uint16_t id : old)
        RemoveResource(root, kRtIcon, id, language);
    std::set<uint16_t> used;
    for (const ResourceLeaf &l : ListResources(root))
        if (l.path.size() >= 2 && l.path[0] == ResourceName::Id(kRtIcon) && !l.path[1].isString)
            used.insert(l.path[1].id);

    std::vector<uint8_t> dir(kIconHeaderSize + frames.size() * kGroupEntrySize, 0);
    Put16(dir, 2, 1);
    Put16(dir, 4, uint16_t(frames.size()));
    uint16_t id = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const IconFrame &f = frames[i];
        do {
            if (id == UINT16_MAX)
                throw PeError("no free RT_ICON id is left for the icon's frames");
            ++id;
        } while (used.count(id));
        const size_t e = kIconHeaderSize + i * kGroupEntrySize;
        dir[e] = f.width;
        dir[e + 1] = f.height;
        dir[e + 2] = f.colorCount;
        Put16(dir, e + 4, f.planes);
        Put16(dir, e + 6, f.bitCount);
        Put32(dir, e + 8, uint32_t(f.image.size()));
        Put16(dir, e + 12, id);
        PutResource(root, kRtIcon, id, language, f.image);
    }
    PutResource(root, kRtGroupIcon, group, language, std::move(dir));
}

} // namespace stubpack
