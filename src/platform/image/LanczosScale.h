#pragma once
// The Lanczos reduction of LanczosFilter.h for QImages.
#include "platform/imagecore/LanczosFilter.h"

#include <QImage>
#include <QSize>

namespace vistrel {

// `source` (Format_RGB32, ARGB32 or ARGB32_Premultiplied; others are converted to RGB32 first)
// resampled to `size`, in the same format; null for a null source or an empty size, or when the
// picture's memory cannot be had. `content`, when given, is the part of `source` from its top-left
// corner that holds the picture (lanczosScaled of LanczosFilter.h).
QImage lanczosScaled(const QImage &source, QSize size, int threads = 1, QSizeF content = {});

} // namespace vistrel
