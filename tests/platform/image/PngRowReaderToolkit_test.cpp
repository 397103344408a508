// The core's PNG reader against the toolkit's: every layout gives what Qt's reader and a Lanczos
// reduction of its whole picture give.
#include "CoreReading.h"
#include "ImageDifference.h"
#include "RowPng.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/PngRowReader.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

using namespace vistrel;

namespace {

constexpr int kWidth = rowpng::kPatternWidth, kHeight = rowpng::kPatternHeight;
using rowpng::fillPattern;

// Sixteen colours, some of them partly or wholly transparent.
std::vector<std::uint32_t> palette()
{
    std::vector<std::uint32_t> colours;
    for (unsigned i = 0; i < 16; ++i)
        colours.push_back((i % 4 == 0 ? 0x40u * (i / 4) : 0xffu) << 24 | (i * 16) << 16 | (255 - i * 12) << 8 | i * 7);
    return colours;
}

using testimages::maxDifference;

// The core's reading, its picture as Qt's.
struct Reading {
    QImage image; // null when nothing was read
    QString error;
    QSize size; // the header's; invalid when it gave none
};

Reading readPng(const QString &path, QSize target, std::size_t bandBytes = 0, int threads = 1)
{
    const corereading::Reading core = corereading::read(QFile::encodeName(path).toStdString(), target.width(),
                                                        target.height(), threads,
                                                        [bandBytes](int fd) { return PngRowReader(fd, bandBytes); });
    Reading r;
    r.image = toQImage(core.picture, core.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    r.error = QString::fromStdString(core.error);
    if (core.width > 0)
        r.size = QSize(core.width, core.height);
    return r;
}

} // namespace

TEST(PngRowReader, EveryLayoutGivesQtsPixelsReducedWithTheLanczosFilter)
{
    struct Case {
        const char *name;
        int colorType, depth;
        bool interlaced = false;
        std::size_t bandBytes = 0; // the policy's
    };
    const std::size_t rows7 = std::size_t(kWidth) * 4 * 7; // bands of at most seven rows
    const Case cases[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"palette 4-bit with transparency", PNG_COLOR_TYPE_PALETTE, 4},
        {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"interlaced RGB, one band", PNG_COLOR_TYPE_RGB, 8, true},
        {"interlaced RGBA 16-bit, bands of seven rows", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, rows7},
        {"interlaced grey 2-bit, bands of one row", PNG_COLOR_TYPE_GRAY, 2, true, 1},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rowpng::Layout layout{.colorType = c.colorType, .depth = c.depth, .interlaced = c.interlaced};
        if (c.colorType == PNG_COLOR_TYPE_PALETTE)
            layout.palette = palette();
        const QString path = dir.filePath(QString(c.name).replace(' ', '-') + ".png");
        ASSERT_TRUE(rowpng::write(path, kWidth, kHeight, layout,
                                  [&](std::uint16_t *s, int y) { fillPattern(s, y, layout); }));
        const QImage whole = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(whole.isNull());

        // At its own size: Qt's pixels (alpha premultiplied, 16 bits rounded to 8).
        const Reading same = readPng(path, QSize(kWidth, kHeight), c.bandBytes);
        EXPECT_EQ(same.size, QSize(kWidth, kHeight));
        ASSERT_FALSE(same.image.isNull()) << qPrintable(same.error);
        EXPECT_LE(maxDifference(same.image.convertToFormat(QImage::Format_ARGB32_Premultiplied), whole), 1);

        // Reduced, on one thread and with the filter on a thread of its own: the filter's
        // reduction of Qt's whole picture (which premultiplies 16-bit pixels before it rounds
        // them to 8 bits, a unit apart at most, two after the filter's sharpening).
        const QImage reference = lanczosScaled(whole, QSize(61, 40));
        for (int threads : {1, 2}) {
            const Reading reduced = readPng(path, QSize(61, 40), c.bandBytes, threads);
            ASSERT_FALSE(reduced.image.isNull()) << qPrintable(reduced.error);
            EXPECT_LE(maxDifference(reduced.image.convertToFormat(QImage::Format_ARGB32_Premultiplied), reference), 2)
                << threads << " threads";
        }
    }
}
