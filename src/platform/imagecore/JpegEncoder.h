#pragma once
// Baseline JPEG files straight through the JPEG library (no image-format plugins), written a band
// of rows at a time so that long work can stop between bands. Uses nothing of the GUI toolkit.
#include "platform/imagecore/Picture32.h"

#include <cstdio>
#include <functional>
#include <string>

namespace vistrel {

// The quality of the JPEG files the programs write unless told otherwise (0..1).
constexpr double kDefaultJpegQuality = 0.85;

// Encodes 32-bit pixels (bytes blue, green, red and one not used) at `quality` (0..100) with 96
// dpi into `out`. When `keepGoing` is given it is asked after every `rowsPerBand` rows; false
// abandons the encoding. False on any error or when abandoned (what was written to `out` is then
// of no use).
bool encodeJpeg(const Picture32 &pixels, std::FILE *out, int quality, const std::function<bool()> &keepGoing = {},
                int rowsPerBand = 256);
// The same into memory: the file's bytes, empty on any error.
std::string encodeJpegBytes(const Picture32 &pixels, int quality);
// A quality of 0..1 as encodeJpeg takes it (0..100, rounded).
int jpegQualityPercent(double quality);

} // namespace vistrel
