#pragma once
// New pictures of a large size (layer caches, frames, decoded photos, desktop pictures) in memory
// that the kernel may map in 2 MB pages: a new picture of several megabytes is otherwise mapped
// one 4 KB page at a time as it is first written, and on machines where a page fault is dear
// (virtual machines) that costs more than drawing the picture. Smaller pictures are plain QImages.
// The pixels are not cleared.
#include <QImage>

namespace vistrel {

QImage newLargeImage(int width, int height, QImage::Format format);

} // namespace vistrel
