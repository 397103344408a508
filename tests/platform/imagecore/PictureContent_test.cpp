// What a file holds, told by its first bytes: one table of the magic numbers of every format, with
// the near misses beside them.
#include "CoreFiles.h"
#include "platform/imagecore/PictureContent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <sys/stat.h>

using namespace vistrel;
using namespace std::string_literals;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

// A BMP file's start: "BM", the file size, two reserved words, the pixels' offset, then the size of
// the header that follows (little-endian).
std::string bmpWithHeader(std::uint32_t size)
{
    std::string out = "BM" + std::string(12, '\x10');
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((size >> shift) & 255));
    return out + std::string(20, '\0');
}

// An ISO media file's start: a box size, "ftyp", the major brand.
std::string isoMedia(const char *brand) { return bytes({0, 0, 0, 0x18}) + "ftyp" + brand + std::string(12, '\0'); }

} // namespace

TEST(PictureContent, TellsEveryFormatByItsFirstBytes)
{
    using C = PictureContent;
    std::vector<std::pair<std::string, C>> cases = {
        {"", C::Unknown},
        {bytes({0xff, 0xd8, 0xff, 0xe0}), C::Jpeg},
        {bytes({0xff, 0xd8, 0xff}), C::Jpeg},
        {bytes({0xff, 0xd8, 0xfe, 0xe0}), C::Unknown},
        {bytes({0xff, 0xd8}), C::Unknown},
        {bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}), C::Png},
        {bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, 0, 0, 0, 0, 13}), C::Unknown},
        {bytes({'I', 'I', 42, 0, 8, 0, 0, 0}), C::Tiff},
        {bytes({'M', 'M', 0, 42, 0, 0, 0, 8}), C::Tiff},
        {bytes({'I', 'I', 43, 0, 8, 0, 0, 0}), C::Tiff}, // BigTIFF
        {bytes({'M', 'M', 0, 43, 0, 8, 0, 0}), C::Tiff}, // BigTIFF
        {bytes({'I', 'I', 0, 42}), C::Unknown},          // the byte order's number in the other order
        {bytes({'M', 'M', 42, 0}), C::Unknown},
        {bytes({'I', 'I', 44, 0}), C::Unknown},
        {bytes({'M', 'M', 0, 41}), C::Unknown},
        {bytes({'I', 'M', 42, 0}), C::Unknown},
        {bytes({'I', 'I', 42}), C::Unknown},
        {"GIF87a\x01\x00", C::Gif},
        {"GIF89a\x01\x00", C::Gif},
        {"GIF88a\x01\x00", C::Unknown},
        {"GIF8", C::Unknown},
        {"RIFF\x10\x00\x00\x00WEBPVP8 "s, C::WebP},
        {"RIFF\x10\x00\x00\x00WAVEfmt "s, C::Unknown},
        {"RIFF\x10\x00\x00\x00WEB"s, C::Unknown},
        {bmpWithHeader(40).substr(0, 17), C::Unknown}, // cut before its header's size ends
        {isoMedia("mp42"), C::Unknown},
        {isoMedia("isom"), C::Unknown},
        {bytes({0, 0, 0, 0x18}) + "freeheic" + std::string(12, '\0'), C::Unknown}, // a HEIF brand in another box
        {isoMedia("hei"), C::Unknown},
    };
    // Every size of header BMP files have had, and sizes they have not.
    for (std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
        cases.push_back({bmpWithHeader(size), C::Bmp});
    for (std::uint32_t size : {0u, 11u, 13u, 16u, 39u, 41u, 100u, 125u, 40u << 8, 40u << 24, 0xffffffffu})
        cases.push_back({bmpWithHeader(size), C::Unknown});
    // Every brand of HEIF pictures: not read.
    for (const char *brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1", "avif", "avis"})
        cases.push_back({isoMedia(brand), C::NotRead});

    corefiles::TempFolder dir;
    ASSERT_TRUE(dir.isValid());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &[head, expected] = cases[i];
        SCOPED_TRACE(::testing::PrintToString(head) + " (case " + std::to_string(i) + ")");
        const std::string path = dir.filePath("picture");
        ASSERT_TRUE(corefiles::save(path, head));
        EXPECT_EQ(int(pictureContentOfFile(path)), int(expected));
    }
}

// Only a regular file that can be read is looked into.
TEST(PictureContent, TellsNothingOfWhatIsNotARegularFile)
{
    corefiles::TempFolder dir;
    const std::string folder = dir.filePath("photo.jpg");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(pictureContentOfFile(folder), PictureContent::Unknown);
    EXPECT_EQ(pictureContentOfFile(dir.filePath("missing.jpg")), PictureContent::Unknown);
}
