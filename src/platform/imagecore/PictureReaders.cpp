// The choice of a reader by the file's content, apart from readPicture(): the import tool reads
// JPEG files alone and so never links the PNG and TIFF libraries this brings.
#include "platform/imagecore/GifRowReader.h"
#include "platform/imagecore/JpegReader.h"
#include "platform/imagecore/PictureContent.h"
#include "platform/imagecore/PictureReader.h"
#include "platform/imagecore/PngRowReader.h"
#include "platform/imagecore/TiffRowReader.h"

namespace vistrel {

std::unique_ptr<PictureReader> pictureReaderFor(int fd)
{
    switch (pictureContentOf(fd)) {
    case PictureContent::Jpeg:
        return std::make_unique<JpegRowReader>(fd);
    case PictureContent::Png:
        return std::make_unique<PngRowReader>(fd);
    case PictureContent::Gif:
        return std::make_unique<GifRowReader>(fd);
    case PictureContent::Tiff:
        return std::make_unique<TiffRowReader>(fd);
    default:
        return nullptr;
    }
}

} // namespace vistrel
