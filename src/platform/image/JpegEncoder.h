#pragma once
// Baseline JPEG files straight through the JPEG library (no image-format plugins), written a band
// of rows at a time so that long work can stop between bands.
#include <QImage>

#include <cstdio>
#include <functional>

namespace vistrel {

// Encodes 32-bit pixels (QImage::Format_RGB32) at `quality` (0..100) with 96 dpi into `out`. When
// `keepGoing` is given it is asked after every `rowsPerBand` rows; false abandons the encoding.
// False on any error or when abandoned (what was written to `out` is then of no use).
bool encodeJpeg(const QImage &pixels, std::FILE *out, int quality, const std::function<bool()> &keepGoing = {},
                int rowsPerBand = 256);

} // namespace vistrel
