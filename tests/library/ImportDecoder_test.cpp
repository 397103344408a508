// The copies of an import: a camera-sized photo decoded on several threads gives the copies one
// thread gives (exactly the same when a second thread only filters the rows one decodes); fine
// detail comes out as a careful reduction of the file gives it, in place up to the edges.
#include "CraftedPictures.h"
#include "IccProfiles.h"
#include "JpegEndings.h"
#include "PhotoLikeJpeg.h"
#include "RgbJpeg.h"
#include "library/ImportDecoder.h"
#include "platform/base/Log.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/JpegReader.h"
#include "platform/imagecore/ParallelJpegDecoder.h"

#include <QFile>
#include <QColorSpace>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

using namespace vistrel;

namespace {

// Gratings just below the Nyquist limit of a copy `reduction` times smaller, across and down, in
// warm greys (fine detail in photos is mostly in the light, less in the colour), as a JPEG with
// the luma sampled `h` x `v` times the chroma.
bool writeGratings(const QString &path, int width, int height, double reduction, int h, int v)
{
    const double f = 0.8 / (2 * reduction); // cycles per pixel
    rgbjpeg::Layout layout;
    layout.quality = 95;
    layout.lumaH = h;
    layout.lumaV = v;
    return rgbjpeg::write(QFile::encodeName(path).toStdString(), width, height, layout, [&](JSAMPLE *row, int y) {
        for (int x = 0; x < width; ++x) {
            const double light = 128 + 50 * std::cos(2 * M_PI * f * x) + 50 * std::cos(2 * M_PI * f * y);
            JSAMPLE *p = row + std::size_t(x) * 3;
            p[0] = JSAMPLE(std::lround(light));
            p[1] = JSAMPLE(std::lround(0.9 * light + 10));
            p[2] = JSAMPLE(std::lround(0.75 * light + 20));
        }
    });
}

// One axis of a plain floating-point Lanczos-3 resampling: `in` values spread over `out`.
std::vector<double> lanczosLine(const std::vector<double> &line, int out)
{
    const int in = int(line.size());
    const double scale = double(out) / in, stretch = std::max(1.0, 1 / scale);
    auto kernel = [](double x) {
        auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
        return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    };
    std::vector<double> result(std::size_t(out), 0.0);
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) / scale - 0.5;
        double sum = 0, weights = 0;
        for (int k = int(std::ceil(centre - 3 * stretch)); k <= int(std::floor(centre + 3 * stretch)); ++k) {
            if (k < 0 || k >= in)
                continue;
            const double w = kernel((k - centre) / stretch);
            sum += w * line[std::size_t(k)];
            weights += w;
        }
        result[std::size_t(i)] = sum / weights;
    }
    return result;
}

// `image` resampled to `size` with that filter, channel by channel, as floating-point values.
std::vector<double> carefulReduction(const QImage &image, QSize size, int channel)
{
    const int w = image.width(), h = image.height();
    std::vector<double> across(std::size_t(size.width()) * h);
    for (int y = 0; y < h; ++y) {
        std::vector<double> line(std::size_t(w), 0.0);
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            line[std::size_t(x)] = channel == 0 ? qRed(p) : channel == 1 ? qGreen(p) : qBlue(p);
        }
        const std::vector<double> out = lanczosLine(line, size.width());
        std::copy(out.begin(), out.end(), across.begin() + std::ptrdiff_t(y) * size.width());
    }
    std::vector<double> result(std::size_t(size.width()) * size.height());
    for (int x = 0; x < size.width(); ++x) {
        std::vector<double> line(std::size_t(h), 0.0);
        for (int y = 0; y < h; ++y)
            line[std::size_t(y)] = across[std::size_t(y) * size.width() + x];
        const std::vector<double> out = lanczosLine(line, size.height());
        for (int y = 0; y < size.height(); ++y)
            result[std::size_t(y) * size.width() + x] = out[std::size_t(y)];
    }
    return result;
}

} // namespace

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
    const ImportDecoder two(path.toStdString(), boxes, 2);
    ParallelJpegDecoder::setMinimumPieceLength(512 * 1024);
    ASSERT_TRUE(one.loaded());
    ASSERT_TRUE(threaded.loaded());
    ASSERT_TRUE(two.loaded());
    EXPECT_EQ(threaded.size(), QSize(width, height));
    for (const QSize copy : {QSize(225, 150), QSize(900, 600)}) {
        SCOPED_TRACE(copy.width());
        const QSizeF box(8192, copy.height());
        const QImage a = one.pixelsForBox(box).convertToFormat(QImage::Format_RGB32);
        const QImage b = threaded.pixelsForBox(box).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(a.size(), copy);
        ASSERT_EQ(b.size(), copy);
        EXPECT_EQ(two.pixelsForBox(box).convertToFormat(QImage::Format_RGB32), a);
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

TEST(ImportDecoder, FineDetailMatchesACarefulReductionUpToTheEdges)
{
    // A size that does not divide by 8: decoded at a reduced scale, the last block is partial.
    const int width = 1203, height = 901;
    const QSizeF box(8192, 150); // about 6 times smaller
    QTemporaryDir dir;
    for (const auto &[name, h, v] : {std::tuple("4:2:0", 2, 2), std::tuple("4:2:2", 2, 1)}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath("gratings.jpg");
        ASSERT_TRUE(writeGratings(path, width, height, height / box.height(), h, v));
        const QImage full = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(full.size(), QSize(width, height));
        const QImage copy =
            ImportDecoder(path.toStdString(), {box}).pixelsForBox(box).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(copy.size(), QSize(201, 150));
        // Softer detail differs everywhere; a shifted picture most in the last columns and rows.
        double sum = 0, edges = 0;
        int edgeCount = 0;
        for (int channel = 0; channel < 3; ++channel) {
            const std::vector<double> reference = carefulReduction(full, copy.size(), channel);
            for (int y = 0; y < copy.height(); ++y)
                for (int x = 0; x < copy.width(); ++x) {
                    const QRgb p = copy.pixel(x, y);
                    const int value = channel == 0 ? qRed(p) : channel == 1 ? qGreen(p) : qBlue(p);
                    const double d = std::abs(value - reference[std::size_t(y) * copy.width() + x]);
                    sum += d;
                    if (x >= copy.width() - 4 || y >= copy.height() - 4) {
                        edges += d;
                        ++edgeCount;
                    }
                }
        }
        EXPECT_LT(sum / (3.0 * copy.width() * copy.height()), 1.0);
        EXPECT_LT(edges / edgeCount, 2.0);
    }
}

namespace {

bool writeBytes(const QString &path, const std::vector<std::uint8_t> &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

} // namespace

// A JPEG is as long as its image: what follows its end-of-image marker is ignored, a file that ends
// before it is refused as truncated, on one thread and on several (the threaded decoder then finds
// the cut).
TEST(ImportDecoder, AJpegIsAsLongAsItsImage)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.jpg");
    ASSERT_TRUE(testimages::writePhotoLikeJpeg(plain, 3600, 2400));
    const std::vector<std::uint8_t> bytes = jpegendings::readFile(plain.toStdString());
    ASSERT_GT(bytes.size(), std::size_t(1) << 20) << "large enough for the threaded decoder";
    const std::vector<std::uint8_t> progressive = jpegendings::progressiveJpeg();
    const std::vector<QSizeF> boxes{QSizeF(8192, 400), QSizeF(8192, 800)};
    for (const int threads : {1, 4}) {
        const ImportDecoder reference(plain.toStdString(), boxes, threads);
        ASSERT_TRUE(reference.loaded());
        for (const jpegendings::Case &c : jpegendings::cases()) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            const QString path = dir.filePath(c.name);
            ASSERT_TRUE(jpegendings::write(path.toStdString(), c, bytes, progressive));
            const ImportDecoder decoded(path.toStdString(), boxes, threads);
            ASSERT_EQ(decoded.loaded(), c.imported()) << decoded.failure().reason;
            if (c.imported()) {
                for (const QSizeF &box : boxes)
                    EXPECT_EQ(decoded.pixelsForBox(box), reference.pixelsForBox(box)) << "as the plain JPEG's";
            } else {
                EXPECT_EQ(decoded.failure().kind, DecodeFailure::Kind::Truncated);
                EXPECT_EQ(decoded.failure().reason, "the file is truncated");
            }
        }
    }
}

// A file another program cuts short while it is decoded is a refused picture, never a signal:
// whether it is streamed or read whole for the threaded decoder.
TEST(ImportDecoder, AFileCutShortWhileItIsReadIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    ASSERT_TRUE(testimages::writePhotoLikeJpeg(path, 3600, 2400));
    const std::vector<std::uint8_t> bytes = jpegendings::readFile(path.toStdString());
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(writeBytes(path, bytes));
        int reads = 0;
        setJpegReadHook([&](int) {
            if (++reads == 2) { // after the header's first chunk
                ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(bytes.size() / 2)), 0);
            }
        });
        const ImportDecoder decoded(path.toStdString(), {QSizeF(8192, 800)}, threads);
        setJpegReadHook({});
        EXPECT_GE(reads, 2);
        EXPECT_FALSE(decoded.loaded());
        EXPECT_EQ(decoded.failure().kind, DecodeFailure::Kind::Truncated);
    }
}
TEST(ImportDecoder, CraftedPicturesAreRefusedOrGiveCopiesOfTheirSize)
{
    QTemporaryDir dir;
    const QSizeF box(8192, 64);
    for (const crafted::Case &c : crafted::cases()) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(c.make(path));
        const ImportDecoder decoder(path.toStdString(), {box}, 2);
        if (c.eitherWay)
            continue; // refused or decoded, as the readers' test checks
        ASSERT_EQ(decoder.loaded(), !*c.reason);
        if (decoder.loaded()) {
            EXPECT_EQ(decoder.size(), QSize(c.width, c.height));
            EXPECT_EQ(decoder.pixelsForBox(box).size(), QSize(64 * c.width / c.height, 64));
        }
    }
}

// A PNG or TIFF refused is refused with the kind its reader found, not one guessed from its words.
TEST(ImportDecoder, PngAndTiffFailuresKeepTheKindTheirReaderFound)
{
    using Kind = DecodeFailure::Kind;
    struct Case {
        const char *file;
        std::function<bool(const QString &)> make;
        Kind kind;
    };
    const Case cases[] = {
        {"tall.tif", [](const QString &p) { return crafted::writeBlackTiff(p, 1, 20'000'000, 1, 20'000'000); },
         Kind::TooLarge},
        {"damaged.tif", crafted::writeTiffDamagedAtStrip200, Kind::Unreadable},
        {"short.tif", [](const QString &p) { return crafted::writeBlackTiff(p, 64, 64, 1, 64, 1000); }, Kind::Truncated},
        {"text.png", crafted::writePngWithHugeText, Kind::Truncated},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(c.make(path));
        const ImportDecoder decoder(path.toStdString(), {QSizeF(600, 600)});
        EXPECT_FALSE(decoder.loaded());
        EXPECT_EQ(int(decoder.failure().kind), int(c.kind)) << decoder.failure().reason;
    }
}

// A picture the toolkit's reader reads (WebP) is turned from the profile that reader found, as the
// colour engine turns the same pixels untagged; a JPEG whose profile is damaged gives its copies as
// it would without one, and a log line that names it.
TEST(ImportDecoder, CopiesAreInTheColoursTheirFileSays)
{
    QTemporaryDir dir;
    const iccprofiles::Bytes p3 = iccprofiles::displayP3();
    QImage saturated(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < saturated.height(); ++y) {
        for (int x = 0; x < saturated.width(); ++x)
            saturated.setPixel(x, y, QColor::fromHsv(x * 359 / 95, 255, y < 32 ? 255 : 170).rgb());
    }
    const QString plainWebp = dir.filePath("plain.webp"), taggedWebp = dir.filePath("p3.webp");
    ASSERT_TRUE(saturated.save(plainWebp, "webp", 100));
    saturated.setColorSpace(QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char *>(p3.data()),
                                                                    qsizetype(p3.size()))));
    ASSERT_TRUE(saturated.save(taggedWebp, "webp", 100));
    const QSizeF box(8192, 40);
    const QImage plain = ImportDecoder(plainWebp.toStdString(), {box}).pixelsForBox(box);
    const QImage tagged = ImportDecoder(taggedWebp.toStdString(), {box}).pixelsForBox(box);
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(tagged.size(), plain.size());
    const vistrel::Picture32 expected = iccprofiles::referenceTurned(pictureOf(plain), p3, TYPE_BGRA_8);
    const vistrel::Picture32 got = pictureOf(tagged);
    int most = 0;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < 4 * got.width; ++x)
            most = std::max(most, std::abs(int(got.row(y)[x]) - int(expected.row(y)[x])));
    }
    EXPECT_EQ(most, 0);

    rgbjpeg::Layout layout;
    layout.iccProfile = iccprofiles::Bytes(p3.begin(), p3.begin() + 200);
    const QString damaged = dir.filePath("damaged.jpg");
    ASSERT_TRUE(rgbjpeg::write(QFile::encodeName(damaged).toStdString(), 64, 48, layout, [](JSAMPLE *row, int y) {
        for (int x = 0; x < 64 * 3; ++x)
            row[x] = JSAMPLE(x + y);
    }));
    LogCapture log;
    const ImportDecoder decoder(damaged.toStdString(), {box});
    EXPECT_TRUE(decoder.loaded());
    EXPECT_TRUE(log.contains("image: the colour profile of \"" + damaged.toStdString() +
                             "\" is not used: the colour profile is damaged"));
}
