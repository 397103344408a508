#pragma once
// Pictures of 32-bit pixels without the GUI toolkit: four bytes a pixel, blue, green, red and alpha
// (or 255) in memory order, the layout of the toolkit's RGB32 and ARGB32 pictures, so that one can
// stand for the other without copying (LargeImage.h). The import tool decodes, reduces and writes
// JPEG files with these alone and so starts without loading the toolkit and the many libraries it
// brings.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vistrel {

struct Picture32 {
    int width = 0, height = 0;
    std::size_t bytesPerLine = 0;
    std::uint8_t *data = nullptr;
    // Keeps the pixels' memory; empty for a picture that only looks at pixels someone else keeps.
    std::shared_ptr<void> memory;

    // A new picture, its pixels not cleared (in a mapping of its own when large: LargeBuffer);
    // null for an empty size or when the memory cannot be had.
    static Picture32 allocate(int width, int height);

    bool isNull() const { return data == nullptr; }
    std::uint8_t *row(int y) const { return data + std::size_t(y) * bytesPerLine; }
};

// The picture turned upright for an EXIF orientation (1..8; others are taken as 1): 2 mirrored
// left to right, 3 turned half round, 4 mirrored top to bottom, 5 mirrored about the diagonal, 6
// turned a quarter clockwise, 7 mirrored about the other diagonal, 8 turned a quarter
// anticlockwise. Orientation 1 gives the same picture; null when memory cannot be had.
Picture32 uprightPicture(const Picture32 &stored, int orientation);

} // namespace vistrel
