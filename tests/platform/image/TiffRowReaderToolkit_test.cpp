// The core's TIFF reader against the toolkit's: the layouts Qt writes give what Qt's reader and a
// Lanczos reduction of its whole picture give; a turned picture is left to Qt's reader; files Qt
// wrote, cut short, give nothing and a reason.
#include "CoreReading.h"
#include "ImageDifference.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/TiffRowReader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vistrel;

namespace {

// Ramps across and down with a bright square, alpha falling from left to right.
QImage picture(QImage::Format format)
{
    QImage image(203, 131, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool square = x > 60 && x < 120 && y > 30 && y < 90;
            image.setPixel(x, y, qRgba(square ? 255 : x * 255 / 203, y * 255 / 131, (x + y) % 97 * 255 / 96,
                                       255 - x * 255 / 203));
        }
    return image.convertToFormat(format);
}

using testimages::maxDifference;

// The core's reading, its picture as Qt's.
struct Reading {
    corereading::Reading core;
    QSize size;   // the header's; invalid when it gave none
    QImage image; // null when nothing was read
    QString error;
};

Reading readTiff(const QString &path, QSize target)
{
    Reading r;
    r.core = corereading::read(QFile::encodeName(path).toStdString(), target.width(), target.height(), 1, [](int fd) {
        EXPECT_TRUE(TiffRowReader::isTiff(fd));
        return TiffRowReader(fd);
    });
    if (r.core.width > 0)
        r.size = QSize(r.core.width, r.core.height);
    r.image = toQImage(r.core.picture, r.core.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    r.error = QString::fromStdString(r.core.error);
    return r;
}

} // namespace

TEST(TiffRowReader, EveryLayoutGivesQtsPixelsReducedWithTheLanczosFilter)
{
    struct Case {
        const char *name;
        QImage::Format format;
        int compression; // Qt's writer: 0 none, 1 LZW
    };
    const Case cases[] = {
        {"RGB 8-bit", QImage::Format_RGB32, 0},
        {"RGBA 8-bit, LZW", QImage::Format_ARGB32, 1},
        {"RGB 16-bit, LZW", QImage::Format_RGBX64, 1},
        {"RGBA 16-bit", QImage::Format_RGBA64, 0},
        {"grey 8-bit", QImage::Format_Grayscale8, 1},
        {"grey 16-bit", QImage::Format_Grayscale16, 0},
        {"one bit", QImage::Format_Mono, 0},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString(c.name).replace(' ', '-').remove(',') + ".tif");
        QImageWriter writer(path, "tiff");
        writer.setCompression(c.compression);
        ASSERT_TRUE(writer.write(picture(c.format))) << qPrintable(writer.errorString());
        const QImage whole = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(whole.isNull());
        for (QSize target : {QSize(203, 131), QSize(61, 40)}) {
            const Reading r = readTiff(path, target);
            EXPECT_TRUE(r.core.takes);
            EXPECT_EQ(r.size, QSize(203, 131));
            ASSERT_FALSE(r.image.isNull()) << qPrintable(r.error);
            // libtiff premultiplies after it takes 16-bit samples to 8 bits, Qt before: a unit
            // apart at most, two after the filter's sharpening.
            EXPECT_LE(maxDifference(r.image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                    target == whole.size() ? whole : lanczosScaled(whole, target)),
                      2)
                << target.width();
        }
    }
}

TEST(TiffRowReader, LeavesATurnedPictureToQtAndRefusesDamage)
{
    QTemporaryDir dir;
    const QString turned = dir.filePath("turned.tif");
    QImageWriter writer(turned, "tiff");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(picture(QImage::Format_RGB32)));
    const Reading left = readTiff(turned, QSize(40, 60));
    EXPECT_FALSE(left.core.takes);
    EXPECT_EQ(left.size, QSize(203, 131));

    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&bytes, "tiff").write(picture(QImage::Format_RGB32)));
    struct Case {
        const char *name;
        QByteArray bytes;
        bool headerReads;
    };
    // Qt's writer puts the directory after the pixels: both are files cut short.
    const Case cases[] = {
        {"the header alone", bytes.data().left(8), false},
        {"the directory pointing past the end", bytes.data().left(bytes.data().size() / 2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("damaged.tif");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        const Reading r = readTiff(path, QSize(40, 30));
        EXPECT_EQ(r.size.isValid(), c.headerReads);
        EXPECT_TRUE(r.image.isNull());
        EXPECT_EQ(int(r.core.kind), int(DecodeFailure::Kind::Truncated)) << qPrintable(r.error);
        EXPECT_TRUE(r.error.startsWith("the file is truncated (")) << qPrintable(r.error);
    }
    // A descriptor that cannot be read (a folder's) is an I/O error.
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const TiffRowReader unreadable(folder);
    ::close(folder);
    EXPECT_EQ(int(unreadable.failure().kind), int(DecodeFailure::Kind::ReadError)) << unreadable.failure().reason;
}

