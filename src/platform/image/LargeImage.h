#pragma once
// New pictures of a large size (layer caches, frames, decoded photos, desktop pictures) in memory
// that the kernel may map in 2 MB pages (LargeBuffer). Smaller pictures are plain QImages. The
// pixels are not cleared. Also the bridge between QImages and the toolkit-free Picture32.
#include "platform/imagecore/LargeBuffer.h"
#include "platform/imagecore/Picture32.h"

#include <QImage>

#include <cstddef>

namespace vistrel {

QImage newLargeImage(int width, int height, QImage::Format format);
// The same with every byte zero (transparent, in the premultiplied formats). A large picture's new
// mapping is zero already, so its pages are touched only as they are drawn.
QImage newClearedLargeImage(int width, int height, QImage::Format format);

// A 32-bit QImage's pixels seen as a Picture32, which must not outlive `image` (nor be written,
// for a picture shared with others); null for any other depth.
Picture32 pictureOf(const QImage &image);
// A Picture32 as a QImage of a 32-bit `format` sharing its memory; a picture without memory of its
// own is copied.
QImage toQImage(const Picture32 &picture, QImage::Format format);

} // namespace vistrel
