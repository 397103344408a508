// A camera-sized photo decoded for an import on several threads gives the copies one thread gives.
#include "PhotoLikeJpeg.h"
#include "library/ImportDecoder.h"
#include "platform/image/ParallelJpegDecoder.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace vistrel;

TEST(ImportDecoder, ALargePhotoDecodedOnThreadsGivesTheSameCopies)
{
    // Large enough in compressed bytes to be decoded on threads.
    const int width = 3600, height = 2400; // copies need a quarter of it
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    ASSERT_TRUE(testimages::writePhotoLikeJpeg(path, width, height));
    ASSERT_GT(QFileInfo(path).size(), 1 << 20);

    ParallelJpegDecoder::setMinimumPieceLength(64 * 1024); // many pieces
    const std::vector<QSizeF> boxes{QSizeF(8192, 150), QSizeF(8192, 600)};
    const ImportDecoder one(path.toStdString(), boxes, 1);
    const ImportDecoder threaded(path.toStdString(), boxes, 8);
    ParallelJpegDecoder::setMinimumPieceLength(512 * 1024);
    ASSERT_TRUE(one.loaded());
    ASSERT_TRUE(threaded.loaded());
    EXPECT_EQ(threaded.size(), QSize(width, height));
    for (const QSize copy : {QSize(225, 150), QSize(900, 600)}) {
        SCOPED_TRACE(copy.width());
        const QSizeF box(8192, copy.height());
        const QImage a = one.pixelsForBox(box).convertToFormat(QImage::Format_RGB32);
        const QImage b = threaded.pixelsForBox(box).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(a.size(), copy);
        ASSERT_EQ(b.size(), copy);
        // The two decoders reduce with different filters: close on average, nowhere far apart.
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < copy.height(); ++y) {
            for (int x = 0; x < copy.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                    sum += std::abs(d);
                    worst = std::max(worst, std::abs(d));
                }
            }
        }
        EXPECT_LT(sum / (copy.width() * copy.height() * 3), 2.0);
        EXPECT_LT(worst, 40);
    }
}
