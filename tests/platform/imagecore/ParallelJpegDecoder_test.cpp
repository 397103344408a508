// Threaded reduced-size JPEG decoding: the pieces a file is cut into must join into exactly the
// picture one thread decodes from the start, and that picture must agree with the JPEG library's
// own decoding at the same scale; files it does not read, and damaged ones, must be refused so
// that the caller decodes them the usual way.
#include "platform/imagecore/ParallelJpegDecoder.h"

#include "RgbJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace vistrel;

namespace {

struct Encoding {
    const char *name;
    int components;    // 1 grey, 3 YCbCr
    int h = 2, v = 2;  // the luma's sampling factors (chroma is 1 x 1)
    int quality = 90;
    bool progressive = false;
    int restartRows = 0;
    int restartMcus = 0;
};

// Smooth gradients with grain and a few sharp edges: most blocks carry many coefficients, as in a
// camera's photo.
std::vector<unsigned char> photoPixels(int width, int height, unsigned seed)
{
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-14, 14);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int n = grain(random);
            const bool edge = ((x / 37) + (y / 23)) % 5 == 0;
            unsigned char *p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = (unsigned char)std::clamp(x * 255 / width + n + (edge ? 60 : 0), 0, 255);
            p[1] = (unsigned char)std::clamp(y * 255 / height + n, 0, 255);
            p[2] = (unsigned char)std::clamp(((x ^ y) & 255) / 2 + 64 + n - (edge ? 50 : 0), 0, 255);
        }
    }
    return rgb;
}

std::vector<unsigned char> encode(const Encoding &e, int width, int height, unsigned seed = 1)
{
    const std::vector<unsigned char> rgb = photoPixels(width, height, seed);
    rgbjpeg::Layout layout;
    layout.grey = e.components == 1;
    layout.lumaH = e.h;
    layout.lumaV = e.v;
    layout.quality = e.quality;
    layout.progressive = e.progressive;
    layout.restartRows = e.restartRows;
    layout.restartMcus = e.restartMcus;
    return rgbjpeg::encode(width, height, layout, [&](JSAMPLE *row, int y) {
        std::copy_n(&rgb[std::size_t(y) * width * 3], std::size_t(width) * 3, row);
    });
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> bgrx;
    bool ok = false;
};

// A header read as the decoder's callers read it, then handed to `decode`.
template <typename Decode>
Picture withHeader(const std::vector<unsigned char> &file, int scale, Decode decode)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    info.scale_num = unsigned(scale);
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&info);
    Picture p;
    p.width = int(info.output_width);
    p.height = int(info.output_height);
    p.bgrx.assign(std::size_t(p.width) * p.height * 4, 0);
    p.ok = decode(info, p);
    jpeg_destroy_decompress(&info);
    return p;
}

Picture threaded(const std::vector<unsigned char> &file, int scale, int threads)
{
    return withHeader(file, scale, [&](jpeg_decompress_struct &info, Picture &p) {
        return ParallelJpegDecoder::decode(info, file.data(), file.size(), scale, threads, p.bgrx.data(),
                                           std::size_t(p.width) * 4);
    });
}

// The JPEG library's full-size picture reduced by averaging each 8 / scale square of pixels (the
// squares the image's edge cuts are averaged over the pixels it has).
Picture libraryAveraged(const std::vector<unsigned char> &file, int scale)
{
    const Picture full = withHeader(file, 8, [&](jpeg_decompress_struct &info, Picture &p) {
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = &p.bgrx[std::size_t(info.output_scanline) * p.width * 4];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        return true;
    });
    const int span = 8 / scale;
    Picture p;
    p.width = (full.width + span - 1) / span;
    p.height = (full.height + span - 1) / span;
    p.bgrx.assign(std::size_t(p.width) * p.height * 4, 0xFF);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                int sum = 0, count = 0;
                for (int fy = y * span; fy < std::min(full.height, (y + 1) * span); ++fy)
                    for (int fx = x * span; fx < std::min(full.width, (x + 1) * span); ++fx, ++count)
                        sum += full.bgrx[(std::size_t(fy) * full.width + fx) * 4 + channel];
                p.bgrx[(std::size_t(y) * p.width + x) * 4 + channel] = (unsigned char)((sum + count / 2) / count);
            }
        }
    }
    p.ok = full.ok;
    return p;
}

bool handles(const std::vector<unsigned char> &file, int scale)
{
    bool handled = false;
    withHeader(file, scale, [&](jpeg_decompress_struct &info, Picture &) {
        handled = ParallelJpegDecoder::handles(info, scale);
        return true;
    });
    return handled;
}

// Short pieces, so that a small file is cut in many places.
class ParallelJpegDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { ParallelJpegDecoder::setMinimumPieceLength(3000); }
    void TearDown() override { ParallelJpegDecoder::setMinimumPieceLength(512 * 1024); }
};

} // namespace

TEST_F(ParallelJpegDecoderTest, PiecesJoinIntoTheLibrarysPicture)
{
    const Encoding encodings[] = {
        {"4:2:0", 3, 2, 2}, {"4:2:2", 3, 2, 1}, {"4:4:0", 3, 1, 2}, {"4:4:4", 3, 1, 1}, {"grey", 1},
        {"4:2:0 at quality 100", 3, 2, 2, 100}, {"4:2:0 at quality 40", 3, 2, 2, 40},
        {"4:2:0, a restart every MCU row", 3, 2, 2, 90, false, 1},
        {"4:2:0, a restart every 7 MCUs", 3, 2, 2, 90, false, 0, 7},
        {"grey, a restart every 7 MCUs", 1, 1, 1, 90, false, 0, 7},
    };
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{640, 480}, {517, 333}}; // whole MCUs, and partial MCUs at both edges
    for (const Encoding &e : encodings) {
        for (const Size &size : sizes) {
            const std::vector<unsigned char> file = encode(e, size.width, size.height);
            for (const int scale : {1, 2, 4}) {
                SCOPED_TRACE(std::string(e.name) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " at " + std::to_string(scale) + "/8");
                if (!handles(file, scale)) {
                    // Only chroma that would need more than four pixels a block is left to the library.
                    EXPECT_TRUE(scale == 4 && e.components == 3 && (e.h == 2 || e.v == 2));
                    continue;
                }
                const Picture one = threaded(file, scale, 1);
                ASSERT_TRUE(one.ok);
                // Many threads and pieces: every hand-over must give the same pixels as one thread.
                const Picture many = threaded(file, scale, 16);
                ASSERT_TRUE(many.ok);
                EXPECT_TRUE(one.bgrx == many.bgrx);

                // Each pixel is the mean of the pixels it covers: the library's full-size picture
                // averaged agrees closely on average and everywhere within a few levels once a few
                // neighbours are averaged (its colour upsampling is a different filter; a wrong
                // colour offset or a misplaced block is far beyond both).
                const Picture reference = libraryAveraged(file, scale);
                ASSERT_EQ(reference.width, one.width);
                ASSERT_EQ(reference.height, one.height);
                double sum = 0;
                int worstTile = 0;
                const int tile = 4;
                for (int ty = 0; ty + tile <= one.height; ty += tile) {
                    for (int tx = 0; tx + tile <= one.width; tx += tile) {
                        for (int channel = 0; channel < 3; ++channel) {
                            int a = 0, b = 0;
                            for (int y = ty; y < ty + tile; ++y) {
                                for (int x = tx; x < tx + tile; ++x) {
                                    const std::size_t at = (std::size_t(y) * one.width + x) * 4 + channel;
                                    a += one.bgrx[at];
                                    b += reference.bgrx[at];
                                }
                            }
                            worstTile = std::max(worstTile, std::abs(a - b) / (tile * tile));
                        }
                    }
                }
                for (std::size_t i = 0; i < one.bgrx.size(); ++i)
                    sum += std::abs(int(one.bgrx[i]) - int(reference.bgrx[i]));
                EXPECT_LT(sum / double(one.bgrx.size()), 2.5);
                EXPECT_LE(worstTile, 6);
                for (std::size_t i = 3; i < one.bgrx.size(); i += 4)
                    ASSERT_EQ(one.bgrx[i], 0xFF);
            }
        }
    }
}

TEST_F(ParallelJpegDecoderTest, FilesOfOtherKindsAreLeftToTheLibrary)
{
    const Encoding progressive{"progressive", 3, 2, 2, 90, true};
    EXPECT_FALSE(handles(encode(progressive, 320, 240), 2));
    const std::vector<unsigned char> plain = encode({"4:2:0", 3}, 320, 240);
    EXPECT_TRUE(handles(plain, 2));
    EXPECT_FALSE(handles(plain, 3));
    EXPECT_FALSE(handles(plain, 8));

    // A code table claiming more codes of a length than fit in it (three one-bit codes), with the
    // same number of codes in all, which the header reader takes as it is.
    std::vector<unsigned char> overfull = plain;
    for (std::size_t i = 0; i + 21 < overfull.size(); ++i) {
        if (overfull[i] != 0xFF || overfull[i + 1] != 0xC4)
            continue;
        unsigned char *counts = &overfull[i + 5]; // after the length and the table's class and number
        for (int length = 16; length >= 2; --length) {
            if (counts[length - 1] >= 3) {
                counts[length - 1] -= 3;
                counts[0] += 3;
                break;
            }
        }
        break;
    }
    ASSERT_NE(overfull, plain);
    EXPECT_FALSE(handles(overfull, 2));
}

// Damage never comes out as a picture: the caller then decodes the file as usual, and the JPEG
// library reports or repairs what it finds.
TEST_F(ParallelJpegDecoderTest, DamagedDataIsRefused)
{
    const std::vector<unsigned char> file = encode({"4:2:0", 3}, 640, 480);
    const std::size_t middle = file.size() / 2;

    std::vector<unsigned char> cut(file.begin(), file.begin() + std::ptrdiff_t(middle));
    cut.push_back(0xFF);
    cut.push_back(0xD9);

    std::vector<unsigned char> stray = file; // a restart marker where none belongs
    stray.insert(stray.begin() + std::ptrdiff_t(middle), {0xFF, 0xD3});

    std::vector<unsigned char> noEnd(file.begin(), file.begin() + std::ptrdiff_t(middle));

    std::vector<unsigned char> invalid = file; // a long run of ones, which is no code of the tables
    for (std::size_t i = middle; i < middle + 64; i += 2) {
        invalid[i] = 0xFF;
        invalid[i + 1] = 0x00;
    }

    // With restart intervals: a marker missing, and one out of its turn.
    const std::vector<unsigned char> restarting = encode({"4:2:0", 3, 2, 2, 90, false, 1}, 640, 480);
    std::vector<unsigned char> missing = restarting, misnumbered = restarting;
    std::size_t marker = restarting.size() / 2;
    while (!(restarting[marker] == 0xFF && restarting[marker + 1] >= 0xD0 && restarting[marker + 1] <= 0xD7))
        ++marker;
    missing.erase(missing.begin() + std::ptrdiff_t(marker), missing.begin() + std::ptrdiff_t(marker) + 2);
    misnumbered[marker + 1] = (unsigned char)(0xD0 + (misnumbered[marker + 1] - 0xD0 + 1) % 8);
    ASSERT_TRUE(threaded(restarting, 2, 16).ok);

    for (const auto &[name, damaged] :
         {std::pair{"cut short", cut}, std::pair{"stray marker", stray}, std::pair{"no end", noEnd},
          std::pair{"invalid codes", invalid}, std::pair{"restart marker missing", missing},
          std::pair{"restart marker out of turn", misnumbered}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(threaded(damaged, 2, 1).ok);
        EXPECT_FALSE(threaded(damaged, 2, 16).ok);
    }
}
