#pragma once
// Reduces (or enlarges) a 32-bit picture with a three-lobed Lanczos filter, the reduction photo
// tools are judged against: each output pixel is a weighted sum of the input pixels under the
// filter stretched over the reduction, so a copy keeps the detail its size can hold without the
// aliasing of point sampling or the blur of an area average. The four bytes of a pixel are
// filtered alike (RGB32, ARGB32, or premultiplied ARGB32, whose colours are then kept within their
// alpha); results are clamped to 0..255. Weights are 14-bit fixed point that sum exactly to one,
// so flat areas and opaque alpha stay exact.
//
// Work is split by output rows over up to `threads` threads (each computes the horizontal pass of
// the input rows its output rows need). Thread safety: a pure function.
#include <QImage>
#include <QSize>

namespace vistrel {

// `source` (Format_RGB32, ARGB32 or ARGB32_Premultiplied; others are converted to RGB32 first)
// resampled to `size`, in the same format; null for a null source or an empty size, or when the
// picture's memory cannot be had.
QImage lanczosScaled(const QImage &source, QSize size, int threads = 1);

} // namespace vistrel
