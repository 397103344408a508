/*
 * Encodes rows of B, G, R and an ignored fourth byte into a JPEG with libjpeg, handing the output
 * to a callback 64 KB at a time. JpegRowWriter sets up the coder and starts the file in its
 * constructor. It takes rows in bands through writeRows until the height is reached, and ends the
 * file in finish(). Each of these calls sets a setjmp target for library errors; any error or
 * misuse marks the writer failed and destroys the coder, after which every call fails. encodeJpeg
 * and encodeJpegBytes write a whole picture to a FILE or to a string.
 */
#include "platform/imagecore/JpegEncoder.h"

#include "platform/imagecore/JpegErrors.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace vistrel {

namespace {

constexpr std::size_t kOutputBuffer = 64 * 1024;

} // namespace

// The coder, its error manager and its destination: the destination hands each full buffer to
// `write`; a refusal is the library's write error, which jumps back as every error does.
struct JpegRowWriter::Private {
    jpeg_destination_mgr destination; // first: the library's pointer to it is this object's
    jpeg_compress_struct info;
    JpegErrors errors;
    Write write;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(kOutputBuffer);
    int width = 0, height = 0;
    bool created = false, failed = false, finished = false;

    static Private &of(j_compress_ptr info) { return *reinterpret_cast<Private *>(info->dest); }
    bool hand(std::size_t size) { return size == 0 || write(reinterpret_cast<const char *>(buffer.data()), size); }

    static void begin(j_compress_ptr info)
    {
        Private &p = of(info);
        p.destination.next_output_byte = p.buffer.data();
        p.destination.free_in_buffer = p.buffer.size();
    }
    // The library calls this when the buffer is full; the whole buffer is handed out, as libjpeg
    // requires of this callback, and then restarted.
    static boolean full(j_compress_ptr info)
    {
        Private &p = of(info);
        if (!p.hand(p.buffer.size()))
            ERREXIT(info, JERR_FILE_WRITE);
        begin(info);
        return TRUE;
    }
    // At the end, only the part of the buffer the library has filled is handed out.
    static void end(j_compress_ptr info)
    {
        Private &p = of(info);
        if (!p.hand(p.buffer.size() - p.destination.free_in_buffer))
            ERREXIT(info, JERR_FILE_WRITE);
    }

    void destroy()
    {
        if (created)
            jpeg_destroy_compress(&info);
        created = false;
    }
    // The file fails: nothing more is written to it.
    bool fail()
    {
        failed = true;
        destroy();
        return false;
    }
};

JpegRowWriter::JpegRowWriter(int width, int height, int quality, Write write) : d(std::make_unique<Private>())
{
    d->write = std::move(write);
    d->width = width;
    d->height = height;
    jpeg_compress_struct &info = d->info;
    d->errors.install(info);
    // The error manager is installed before any check, so a writer refused here still has one; the
    // coder is then never created.
    if (width <= 0 || height <= 0 || !d->write) {
        d->fail();
        return;
    }
    // Library errors during set-up jump back here and leave the writer failed.
    if (setjmp(d->errors.jump)) {
        d->fail();
        return;
    }
    jpeg_create_compress(&info);
    d->created = true;
    d->destination.init_destination = &Private::begin;
    d->destination.empty_output_buffer = &Private::full;
    d->destination.term_destination = &Private::end;
    info.dest = &d->destination;
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    // Four bytes per pixel, as Picture32 stores them; the fourth byte is ignored.
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 0, 100), TRUE);
    // Density in dots per inch: 96 by 96.
    info.density_unit = 1;
    info.X_density = info.Y_density = 96;
    // TRUE writes the complete set of tables into the file.
    jpeg_start_compress(&info, TRUE);
}

JpegRowWriter::~JpegRowWriter() { d->destroy(); }

bool JpegRowWriter::writeRows(const Picture32 &rows)
{
    // Rows may come in several bands, but never more than remain. With a height of 100 and 60 rows
    // written, a band of 50 fails the writer.
    if (d->failed || d->finished || rows.isNull() || rows.width != d->width ||
        rows.height > d->height - int(d->info.next_scanline))
        return d->fail();
    // The jump target is set again in this call, because the constructor's stack frame has
    // returned.
    if (setjmp(d->errors.jump))
        return d->fail();
    for (int y = 0; y < rows.height; ++y) {
        JSAMPROW row = rows.row(y);
        jpeg_write_scanlines(&d->info, &row, 1);
    }
    return true;
}

bool JpegRowWriter::finish()
{
    // Ending before every row is written fails the file rather than finishing it short.
    if (d->failed || d->finished || int(d->info.next_scanline) != d->height)
        return d->fail();
    if (setjmp(d->errors.jump))
        return d->fail();
    jpeg_finish_compress(&d->info);
    d->finished = true;
    d->destroy();
    return true;
}

// Zero when the coder was never made or a failure destroyed it.
int JpegRowWriter::rowsWritten() const { return d->created || d->finished ? int(d->info.next_scanline) : 0; }

std::string JpegRowWriter::error() const { return d->failed ? std::string(d->errors.message) : std::string(); }

bool encodeJpeg(const Picture32 &pixels, std::FILE *out, int quality)
{
    if (pixels.isNull() || !out)
        return false;
    // A write counts only when fwrite takes every byte, so a short write fails the file.
    JpegRowWriter writer(pixels.width, pixels.height, quality, [out](const char *bytes, std::size_t size) {
        return std::fwrite(bytes, 1, size, out) == size;
    });
    return writer.writeRows(pixels) && writer.finish();
}

std::string encodeJpegBytes(const Picture32 &pixels, int quality)
{
    std::string file;
    // Appending to a string never refuses, so only coder errors or misuse can fail this writer.
    JpegRowWriter writer(pixels.width, pixels.height, quality, [&file](const char *bytes, std::size_t size) {
        file.append(bytes, size);
        return true;
    });
    if (pixels.isNull() || !writer.writeRows(pixels) || !writer.finish())
        return {};
    return file;
}

int jpegQualityPercent(double quality)
{
    // Example: 0.856 becomes 86; results outside 0 to 100 are held to 0 or 100.
    return std::clamp(int(std::lround(quality * 100.0)), 0, 100);
}

} // namespace vistrel
