#include "platform/imagecore/JpegEncoder.h"

#include "platform/imagecore/JpegErrors.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>

#include <jpeglib.h>

namespace vistrel {

bool encodeJpeg(const Picture32 &pixels, std::FILE *out, int quality, const std::function<bool()> &keepGoing,
                int rowsPerBand)
{
    if (pixels.isNull() || !out)
        return false;
    jpeg_compress_struct info;
    JpegErrors errors;
    errors.install(info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(pixels.width);
    info.image_height = JDIMENSION(pixels.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.density_unit = 1;
    info.X_density = info.Y_density = 96;
    jpeg_start_compress(&info, TRUE);
    const int band = rowsPerBand > 0 ? rowsPerBand : 256;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = pixels.row(int(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
        if (keepGoing && info.next_scanline % JDIMENSION(band) == 0 && info.next_scanline < info.image_height &&
            !keepGoing()) {
            jpeg_destroy_compress(&info);
            return false;
        }
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::string encodeJpegBytes(const Picture32 &pixels, int quality)
{
    char *bytes = nullptr;
    std::size_t size = 0;
    std::FILE *memory = ::open_memstream(&bytes, &size);
    if (!memory)
        return {};
    const bool encoded = encodeJpeg(pixels, memory, quality);
    const bool closed = std::fclose(memory) == 0;
    std::string file = encoded && closed && bytes ? std::string(bytes, size) : std::string();
    std::free(bytes);
    return file;
}

int jpegQualityPercent(double quality)
{
    return std::clamp(int(std::lround(quality * 100.0)), 0, 100);
}

} // namespace vistrel
