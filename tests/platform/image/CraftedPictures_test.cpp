// Small files that claim huge or damaged pictures, through the JPEG reader, the PNG, GIF and TIFF
// row readers and the toolkit's readers held to the decode policy (WebP, BMP): each is refused with
// its reason (the decode policy's, or the reader's), or decoded into the copy asked for; never a
// torn picture without a word.
#include "CraftedPictures.h"
#include "platform/imagecore/GifRowReader.h"
#include "platform/image/ImageIO.h"
#include "platform/image/LargeImage.h"
#include "platform/image/WholeImageReader.h"
#include "platform/imagecore/JpegCopies.h"
#include "platform/imagecore/JpegReader.h"
#include "platform/imagecore/PngRowReader.h"
#include "platform/imagecore/TiffRowReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace vistrel;

TEST(CraftedPictures, TheReadersRefuseWithTheReasonOrDecode)
{
    QTemporaryDir dir;
    for (const crafted::Case &c : crafted::cases()) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(c.make(path));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Picture32 copy;
        QImage pixels; // what `copy` looks at, for the toolkit's readers
        std::string reason;
        if (startsLikeJpeg(fd)) {
            JpegPicture jpeg = readJpeg(fd, [](PixelSize) { return PixelSize{48, 32}; }, 4);
            copy = jpeg.picture;
            reason = jpeg.failure.reason;
        } else if (PngRowReader::isPng(fd)) {
            PngRowReader png(fd);
            copy = png.read(48, 32, 2);
            reason = png.failure().reason;
        } else if (GifRowReader::isGif(fd)) {
            GifRowReader gif(fd);
            copy = gif.read(48, 32, 2);
            reason = gif.failure().reason;
        } else if (TiffRowReader::isTiff(fd)) {
            TiffRowReader tiff(fd);
            EXPECT_TRUE(tiff.canStream());
            copy = tiff.read(48, 32, 2);
            reason = tiff.failure().reason;
        } else {
            WholeImageReader whole(path);
            ASSERT_TRUE(whole.canRead());
            reason = whole.policyRefusal(false);
            DecodeFailure failure;
            if (reason.empty())
                pixels = whole.read(QSize(48, 32), 2, &failure);
            copy = pictureOf(pixels);
            if (reason.empty())
                reason = failure.reason;
        }
        ::close(fd);
        if (c.eitherWay && !copy.isNull())
            EXPECT_TRUE(reason.empty()) << reason;
        else if (c.eitherWay)
            EXPECT_FALSE(reason.empty());
        else if (*c.reason) {
            EXPECT_TRUE(copy.isNull());
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        } else {
            ASSERT_FALSE(copy.isNull()) << reason;
            EXPECT_EQ(copy.width, 48);
            EXPECT_EQ(copy.height, 32);
            EXPECT_EQ(copy.row(31)[0], c.value);
        }
    }
}

// The programs' own reading gives the same refusals with the same reasons, also for a picture
// small enough to be decoded whole at once: a PNG or upright TIFF goes through its row reader at
// any size, so a chunk or a strip is never allocated as the file declares it; a JPEG through the
// JPEG reader when it is drawn. The pictures the readers decode are taken at their size (a large
// one is decoded when a render needs it, at the size the render needs).
TEST(CraftedPictures, TheProgramsReadingRefusesWithTheReadersReasonOrTakesThePicture)
{
    QTemporaryDir dir;
    for (const crafted::Case &c : crafted::cases()) {
        if (c.eitherWay)
            continue;
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(c.make(path));
        if (QString(c.file).endsWith(".jpg")) {
            // A JPEG's data is read when it is drawn: it is refused then.
            EXPECT_TRUE(ImageIO::decode(path, QSize(48, 32)).isNull());
            continue;
        }
        QString reason;
        const Image image = ImageIO::readSilently(path, &reason);
        if (*c.reason) {
            EXPECT_TRUE(image.isNull());
            EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
        } else {
            ASSERT_FALSE(image.isNull()) << reason.toStdString();
            EXPECT_EQ(image.extent(), Rect(0, 0, c.width, c.height));
        }
    }
}
