// The root window's pixmap as X sends it: 32-bit pixels in the server's byte order, read as opaque
// colours whatever the unused byte holds.
#include "platform/ui/DesktopPicture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace vistrel;

TEST(DesktopPicture, ZPixmapPixelsInEitherByteOrder)
{
    // Two pixels: red 0x11 green 0x22 blue 0x33, then 0xaabbcc; the pad byte is 0x7f.
    const std::array<std::uint8_t, 8> lsb = {0x33, 0x22, 0x11, 0x7f, 0xcc, 0xbb, 0xaa, 0x00};
    const std::array<std::uint8_t, 8> msb = {0x7f, 0x11, 0x22, 0x33, 0x00, 0xaa, 0xbb, 0xcc};
    for (const auto &[data, lsbFirst] : {std::pair{lsb, true}, std::pair{msb, false}}) {
        for (int depth : {24, 32}) {
            const QImage image = DesktopPicture::imageFromZPixmap(data.data(), data.size(), 2, 1, depth, 32, lsbFirst);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.pixel(0, 0), qRgb(0x11, 0x22, 0x33));
            EXPECT_EQ(image.pixel(1, 0), qRgb(0xaa, 0xbb, 0xcc));
        }
    }
}

TEST(DesktopPicture, LayoutsItCannotReadGiveNoPicture)
{
    const std::array<std::uint8_t, 8> data{};
    EXPECT_TRUE(DesktopPicture::imageFromZPixmap(data.data(), data.size(), 2, 1, 16, 16, true).isNull());
    EXPECT_TRUE(DesktopPicture::imageFromZPixmap(data.data(), data.size(), 2, 1, 24, 24, true).isNull());
    // Fewer bytes than the size says.
    EXPECT_TRUE(DesktopPicture::imageFromZPixmap(data.data(), data.size(), 2, 2, 24, 32, true).isNull());
}
