// Every JPEG the suite writes comes from the image core's encoder: a picture written through the
// engine's image IO (the chooser's thumbnail cache, the exports) is byte for byte the core's JPEG of
// the same pixels at the same quality.
#include "platform/image/Context.h"
#include "platform/image/ImageIO.h"
#include "platform/image/JpegImages.h"
#include "support/PixelFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace vistrel;
using namespace vistrel::testing;

namespace {

TEST(JpegImagesTest, ImageIoWritesTheCoreEncodersJpeg)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("thumb.jpg");
    // Two halves, one of them half transparent: what a thumbnail over the chooser's background holds.
    const Image image = solidImage(40, 30, Color(0.9, 0.2, 0.1)).compositedOver(solidImage(80, 30, Color(0, 0.5, 1, 0.5)));
    for (const double quality : {0.85, 0.5}) {
        SCOPED_TRACE(quality);
        ASSERT_EQ(ImageIO::write(image, path, ImageIO::Format::JPEG, quality), ImageIO::WriteStatus::Written);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        const std::string expected = jpegBytes(renderForJpeg(image, Context::shared()), quality);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(std::string(written.constData(), std::size_t(written.size())), expected);
    }
}

} // namespace
