// Vistrel Importer: turns one image file into a photo's image pair.
//
//   Vistrel Importer <source image> <target base>
//
// writes "<target base>-200.jpg" fitted into 8192 x 150 and "<target base>-600.jpg" fitted into
// 8192 x 600 (enlarged when smaller), JPEG at the export's default quality. Both arguments are
// taken as the bytes passed. Exit status: 0 when both copies were written; 1 when the source could
// not be read or a copy could not be written, so that the caller never keeps a photo without
// pictures; -1 for missing arguments or an exception.
#include "library/ImportDecoder.h"
#include "platform/foundation/Log.h"
#include "platform/image/ImageIO.h"
#include "toolbox/KyCoreUtils.h"
#include "tools/ToolJpegWriter.h"

#include <exception>
#include <string>

using namespace vistrel;

namespace {

const QSizeF kSmallBox(8192, 150);
const QSizeF kLargeBox(8192, 600);

// Fits the source into `box`, moves it to the origin and writes it to `path`.
bool writeCopy(const ImportDecoder &source, const QSizeF &box, const std::string &path)
{
    const Image image = source.loaded() ? source.imageForBox(box) : KyCoreUtils::emptyCoreImage();
    const Image fitted = KyCoreUtils::moveImageToOrigin(
        KyCoreUtils::scaleImageToFitInRect(image, Rect(0, 0, box.width(), box.height())));
    // Usually the file was decoded at exactly the copy's size: those pixels are the copy.
    const QImage pixels = source.pixelsForExtent(fitted.extent());
    if (!pixels.isNull())
        return ToolJpegWriter::writeJpeg(pixels, path, ImageIO::kDefaultJpegQuality);
    return ToolJpegWriter::writeJpeg(fitted, path, ImageIO::kDefaultJpegQuality);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        Log::write("Expecting 2 parameters");
        return -1;
    }
    try {
        const std::string source = argv[1];
        const std::string targetBase = argv[2];
        // An unreadable source goes through as the empty image, which leaves nothing to write.
        const ImportDecoder file(source, {kSmallBox, kLargeBox});
        bool written = writeCopy(file, kSmallBox, targetBase + "-200.jpg");
        written = writeCopy(file, kLargeBox, targetBase + "-600.jpg") && written;
        return written && file.loaded() ? 0 : 1;
    } catch (const std::exception &e) {
        Log::logf("Caught Exception %s", e.what());
        return -1;
    } catch (...) {
        Log::write("Caught Exception (unknown)");
        return -1;
    }
}
