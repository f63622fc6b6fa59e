// The setup's icon from an .ico file: every frame of the file becomes an RT_ICON image, and the
// template's icon group lists them in place of its own images.
//
// An .ico file: a 6-byte header (reserved 0, type 1, frame count), one 16-byte directory entry per
// frame (width, height, colours, reserved, planes, bits per pixel, size, file offset), then the
// images: each a PNG file or a bitmap (BITMAPINFOHEADER, colour table, pixels, mask). An icon
// group (RT_GROUP_ICON) holds the same header and 14-byte entries that name an RT_ICON id instead
// of an offset.
#ifndef STUBPACK_ICON_RESOURCE_H
#define STUBPACK_ICON_RESOURCE_H

#include "resource_tree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace stubpack {

struct IconFrame {
    // As the directory gives them (0 meaning 256 for width and height); planes and bits per pixel
    // taken from the image where the directory leaves them 0.
    uint8_t width = 0;
    uint8_t height = 0;
    uint8_t colorCount = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    bool png = false;
    std::vector<uint8_t> image;
};

// The frames of an .ico file, in its order. ResourceInputError when it is not a sound icon file:
// a bad header (too short, not type 1, no frames, the directory cut off), or a frame that is
// empty, lies inside the directory or outside the file, overlaps another, or is neither a PNG
// image nor a bitmap.
std::vector<IconFrame> ParseIcoFile(const std::vector<uint8_t> &file);

// The template's icon group `group` (RT_GROUP_ICON, the only one in its language) made to list
// `frames`: the images it listed are removed, and the frames are added as RT_ICON images in the
// group's language under the lowest ids no other RT_ICON uses. PeError when the template has no
// such group or it is damaged.
void ReplaceIcon(ResourceNode &root, uint16_t group, const std::vector<IconFrame> &frames);

// One entry of an icon group, for --inspect.
struct IconGroupEntry {
    unsigned width = 0; // 256 where the entry says 0
    unsigned height = 0;
    uint16_t bitCount = 0;
    uint32_t bytes = 0;
    uint16_t id = 0;
};
// The entries of an RT_GROUP_ICON resource; PeError when it is damaged.
std::vector<IconGroupEntry> ReadIconGroup(const std::vector<uint8_t> &data);

} // namespace stubpack

#endif
