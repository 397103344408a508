#pragma once
// Baseline JPEG files straight through the JPEG library (no image-format plugins), written a band
// of rows at a time: the rows of a file need never be in memory together, and long work can stop
// between bands. Uses nothing of the GUI toolkit.
#include "platform/imagecore/Picture32.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace vistrel {

// The quality of the JPEG files the programs write unless told otherwise (0..1).
constexpr double kDefaultJpegQuality = 0.85;

// One JPEG file of 32-bit pixels (bytes blue, green, red and one not used) at 96 dpi, its rows
// given top first, a band at a time. The coder's output goes to `write` as its buffer fills, in
// order; `write` answering false fails the file. Dropped before finish(), the file is abandoned
// (what was written is of no use).
class JpegRowWriter {
public:
    using Write = std::function<bool(const char *bytes, std::size_t size)>;
    JpegRowWriter(int width, int height, int quality, Write write);
    ~JpegRowWriter();
    JpegRowWriter(const JpegRowWriter &) = delete;
    JpegRowWriter &operator=(const JpegRowWriter &) = delete;

    // The next rows (as wide as the file; any number, up to the rows left). False on any error,
    // and for every call after one.
    bool writeRows(const Picture32 &rows);
    // Ends the file: false when rows are missing or on any error.
    bool finish();
    int rowsWritten() const;
    // The JPEG library's message of the failure, if any.
    std::string error() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A whole picture at `quality` (0..100) into `out`; false on any error.
bool encodeJpeg(const Picture32 &pixels, std::FILE *out, int quality);
// The same into memory: the file's bytes, empty on any error.
std::string encodeJpegBytes(const Picture32 &pixels, int quality);
// A quality of 0..1 as encodeJpeg takes it (0..100, rounded).
int jpegQualityPercent(double quality);

} // namespace vistrel
