// Whole-process time and peak memory of "Vistrel Importer" (both copies) against vipsthumbnail
// (one 600-pixel-high copy) on pictures that are small files but large pictures, and on large
// pictures in formats other than JPEG:
//   grey-16000     a 16000 x 16000 8-bit grey PNG of a few hundred KB
//   rgb16-11000    an 11000 x 11000 16-bit RGB PNG of about a megabyte
//   photo-48mp     an 8000 x 6000 photo-like RGB PNG
//   interlaced     a 6000 x 4000 interlaced RGB PNG
//   tiff16-24mp    a 6000 x 4000 16-bit RGB TIFF
//   tiff16-1strip  the same picture in one strip (libtiff, LZW)
//   tiff16-1stripzip the same in one Deflate strip with horizontal differencing
//   tiff8-1strip   the same in 8 bits, one LZW strip
//   cmyk-1strip    the same as 8-bit CMYK, one LZW strip
//   planes-1strip  the same as 8-bit RGB in planes, one LZW strip a plane
//   grey32-1strip  its light as 32-bit grey, one LZW strip with horizontal differencing
//   gif-8192       an 8192 x 8192 GIF of one colour (46 KB, as an encoder that clears its full
//                  table writes it) whose frame is restored after it is shown
//   webp-8192      an 8192 x 8192 lossy WebP
//   bmp24-8192     an 8192 x 8192 24-bit BMP (192 MB, a hole in the temporary folder)
// and the crafted pictures of the tests (CraftedPictures.h): TIFF files of 1 x 20,000,000,
// 20,000,000 x 1 and 1 x 200,000,000 pixels, a 16384 x 16384 TIFF in one Deflate strip, a
// JPEG-in-TIFF whose header claims 16384 x 16384, a TIFF whose strip 200 is damaged, a PNG whose
// text chunk declares 2 GB, a PNG of 300,000 x 1, an interlaced 16384 x 16384 PNG, progressive
// JPEGs of 4:4:4 and 4:2:0 claiming 16384 x 16384, a baseline one claiming as much, alone and
// before a 1000 MB hole, a JPEG of 20,000 scans, a JPEG cut in half with its end marker put back,
// CMYK, planar and 32-bit grey TIFFs, a PNG with a 20 MB text chunk, an 8200 x 8200 RGB PNG,
// an 8192 x 8192 GIF whose frame is restored (25 KB), a GIF cut short, lossless WebPs of
// 8192 x 8192 (refused: libwebp holds it whole beside the reader's copy) and 2048 x 2048, an
// 8192 x 8192 BMP of 8-bit run lengths (1 KB); and JPEGs that do not end where their image does
// (JpegEndings.h), from camera-like photos (CameraLikeJpeg.h):
//   motion-12mp    a 12 MP photo followed by a 1.3 MB video, as a motion photo
//   maker-12mp     the same photo followed by a 64 KB maker trailer
//   hole-4gib      a 2 MP photo lengthened by a hole to 4 GiB (a sparse file in the temporary folder)
//   cut-12mp       the 12 MP photo cut short within its picture data
//   444-12mp       a 12 MP photo of 4:4:4 colour
//   motion30-444   the same followed by a 30 MB video: no more memory than the photo alone
//   scans-2048     a 2048 x 2048 progressive JPEG of 20,000 scans (refused)
//   progressive-45mp, progressive-61mp  progressive 4:4:4 photos of 8192 x 5464 and 9504 x 6336,
//                  whose coefficients the JPEG library holds whole (256 and 345 MB)
// The refused ones (marked so) end with a failed import, which is their expected outcome; their
// figures are the cost of refusing. Each row gives the import's exit status.
// The medians over RUNS (default 5) runs of wall time, CPU time and peak resident memory, and the
// medians of the ratios pair by pair: the two programs run in turns, A B A B ..., so each pair
// sees the same machine. CASES (names separated by commas) picks cases; IMPORTER runs another
// build of the import tool (an older one, for a before-and-after). The goals: peak memory within
// twice vipsthumbnail's, wall time within vipsthumbnail's, no case above 400 MiB.
//
// The pictures are made in a child process (`make NAME PATH`), so their making counts towards no
// peak. Each peak is that process's own maximum resident size, from the kernel's accounting of the
// child when it is reaped (WholeProcess.h); the figure of /bin/true shows the floor. Run it pinned
// to the processors to measure on, e.g. `taskset -c 4-7 bench_import_outside`.
#include "CameraLikeJpeg.h"
#include "CraftedPictures.h"
#include "JpegEndings.h"
#include "RowPng.h"
#include "WholeProcess.h"

#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using wholeprocess::median;
using wholeprocess::Run;
using wholeprocess::runOnce;

namespace {

// A small deterministic noise per pixel, as a photo's grain.
unsigned grain(int x, int y)
{
    std::uint32_t h = std::uint32_t(x) * 0x9e3779b1u ^ std::uint32_t(y) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h & 15;
}

bool makeGrey(const QString &path)
{
    rowpng::Layout layout;
    layout.colorType = PNG_COLOR_TYPE_GRAY;
    layout.compression = 9;
    return rowpng::write(path, 16000, 16000, layout, [](std::uint16_t *s, int y) {
        for (int x = 0; x < 16000; ++x)
            s[x] = std::uint16_t(((x / 500) * 37 + (y / 500) * 91) & 255);
    });
}

bool makeRgb16(const QString &path)
{
    rowpng::Layout layout;
    layout.depth = 16;
    layout.compression = 9;
    return rowpng::write(path, 11000, 11000, layout, [](std::uint16_t *s, int y) {
        for (int x = 0; x < 11000; ++x, s += 3) {
            s[0] = std::uint16_t((x / 400) * 2300);
            s[1] = std::uint16_t((y / 400) * 2300);
            s[2] = std::uint16_t(((x + y) / 700) * 2100);
        }
    });
}

// Smooth light over the frame with grain, as a photo compresses: a large file.
bool makePhoto(const QString &path, int width, int height, bool interlaced)
{
    rowpng::Layout layout;
    layout.compression = 3;
    layout.interlaced = interlaced;
    return rowpng::write(path, width, height, layout, [=](std::uint16_t *s, int y) {
        for (int x = 0; x < width; ++x, s += 3) {
            const double u = double(x) / width, v = double(y) / height;
            const double light = 120 + 90 * std::sin(6 * u + 2 * v) * std::cos(5 * v - u);
            const unsigned g = grain(x, y);
            s[0] = std::uint16_t(std::clamp(int(light) + int(g), 0, 255));
            s[1] = std::uint16_t(std::clamp(int(light * 0.85) + int(g), 0, 255));
            s[2] = std::uint16_t(std::clamp(int(255 - light * 0.7) + int(g), 0, 255));
        }
    });
}

// The R, G, B samples at (x, y) of a 16-bit photo-like picture: smooth light with grain.
void photo16(std::uint16_t *p, int x, int y, int width, int height)
{
    const double u = double(x) / width, v = double(y) / height;
    const double light = 30000 + 23000 * std::sin(6 * u + 2 * v) * std::cos(5 * v - u);
    const unsigned g = grain(x, y) * 64;
    p[0] = std::uint16_t(light + g);
    p[1] = std::uint16_t(light * 0.85 + g);
    p[2] = std::uint16_t(65535 - light * 0.7 - g);
}

bool makeTiff16(const QString &path)
{
    const int width = 6000, height = 4000;
    QImage image(width, height, QImage::Format_RGBX64);
    if (image.isNull())
        return false;
    for (int y = 0; y < height; ++y) {
        auto *p = reinterpret_cast<std::uint16_t *>(image.scanLine(y));
        for (int x = 0; x < width; ++x, p += 4) {
            photo16(p, x, y, width, height);
            p[3] = 65535;
        }
    }
    QImageWriter writer(path, "tiff");
    writer.setCompression(1); // LZW
    return writer.write(image);
}

// A 6000 x 4000 TIFF in one strip (a strip a plane) opened for libtiff to write, its tags set.
TIFF *openOneStrip(const QString &path, int bits, int samples, std::uint16_t photometric, std::uint16_t planar,
                   std::uint16_t compression, std::uint16_t predictor)
{
    TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff)
        return nullptr;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 6000);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4000);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4000);
    return tiff;
}

// The same picture as makeTiff16 in one strip of `bits`-bit samples compressed with
// `compression` (and `predictor`), as libtiff writes it, a row at a time.
bool makeTiffOneStrip(const QString &path, int bits, std::uint16_t compression, std::uint16_t predictor)
{
    const int width = 6000, height = 4000;
    TIFF *tiff = openOneStrip(path, bits, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, compression, predictor);
    if (!tiff)
        return false;
    std::vector<std::uint16_t> row(std::size_t(width) * 3);
    std::vector<std::uint8_t> row8(row.size());
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        std::uint16_t *p = row.data();
        for (int x = 0; x < width; ++x, p += 3) {
            photo16(p, x, y, width, height);
        }
        for (std::size_t i = 0; i < row.size(); ++i)
            row8[i] = std::uint8_t(row[i] >> 8);
        ok = TIFFWriteScanline(tiff, bits == 16 ? static_cast<void *>(row.data()) : row8.data(), std::uint32_t(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// The same picture as makeTiffOneStrip in one LZW strip (a strip a plane) of another layout:
// 8-bit CMYK, 8-bit RGB in planes, or 32-bit grey.
bool makeTiffLayout(const QString &path, const char *layout)
{
    const int width = 6000, height = 4000;
    const bool cmyk = std::string(layout) == "cmyk", planes = std::string(layout) == "planes";
    const int samples = cmyk ? 4 : planes ? 3 : 1, bits = cmyk || planes ? 8 : 32;
    TIFF *tiff = openOneStrip(path, bits, samples,
                              cmyk ? PHOTOMETRIC_SEPARATED : planes ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK,
                              planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG, COMPRESSION_LZW,
                              bits == 32 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    if (!tiff)
        return false;
    std::vector<std::uint8_t> row(std::size_t(width) * std::size_t(planes ? 1 : samples) * std::size_t(bits / 8));
    bool ok = true;
    for (int plane = 0; plane < (planes ? 3 : 1) && ok; ++plane)
        for (int y = 0; y < height && ok; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint16_t p[3];
                photo16(p, x, y, width, height);
                if (cmyk) {
                    // The inks that give the RGB picture back: the most black, the rest in
                    // proportion to the white left.
                    const unsigned white = std::max({p[0], p[1], p[2]}) >> 8, k = 255 - white;
                    for (int c = 0; c < 3; ++c)
                        row[std::size_t(x) * 4 + std::size_t(c)] =
                            std::uint8_t(white ? 255 - ((p[c] >> 8) * 255 + white / 2) / white : 0);
                    row[std::size_t(x) * 4 + 3] = std::uint8_t(k);
                } else if (planes) {
                    row[std::size_t(x)] = std::uint8_t(p[plane] >> 8);
                } else {
                    const std::uint32_t v = std::uint32_t(p[1]) * 65537u;
                    std::memcpy(row.data() + 4 * std::size_t(x), &v, 4);
                }
            }
            ok = TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane)) == 1;
        }
    TIFFClose(tiff);
    return ok;
}

// An 8192 x 8192 GIF of one colour, as an encoder that clears its full table writes it, whose frame
// is restored after it is shown.
bool makeGif(const QString &path)
{
    giffiles::Gif gif;
    gif.width = gif.height = 8192;
    gif.colours = {0xc81e1e, 0x000000, 0xffffff, 0x0000ff};
    gif.frames = {giffiles::flatFrame(8192, 8192)};
    gif.frames[0].disposal = 3;
    return crafted::save(path, giffiles::bytes(gif));
}

bool makeLossyWebp(const QString &path)
{
    QImage image(8192, 8192, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    image.fill(QColor(40, 90, 160));
    QImageWriter writer(path, "webp");
    writer.setQuality(50);
    return writer.write(image);
}

// A 24-bit BMP of 8192 x 8192 whose pixels are a hole: black, a few KB on disk.
bool makeBmp24(const QString &path)
{
    const std::uint32_t side = 8192, stride = side * 3, offset = 54;
    std::string header = "BM";
    auto put32 = [&](std::uint32_t v) {
        for (int shift : {0, 8, 16, 24})
            header.push_back(char((v >> shift) & 255));
    };
    put32(offset + stride * side);
    put32(0);
    put32(offset);
    for (std::uint32_t v : {40u, side, side})
        put32(v);
    header += std::string("\x01\x00\x18\x00", 4);
    for (std::uint32_t v : {0u, stride * side, 2835u, 2835u, 0u, 0u})
        put32(v);
    FILE *f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
                    ::ftruncate(::fileno(f), off_t(offset) + off_t(stride) * side) == 0;
    return std::fclose(f) == 0 && ok;
}

// A camera-like photo at `path` made into the file of `ending` (JpegEndings.h).
bool makeEnding(const QString &path, const cameralike::Shot &shot, const char *ending)
{
    const jpegendings::Case *c = jpegendings::find(ending);
    if (!c || !cameralike::write(path, shot))
        return false;
    const std::string file = path.toStdString();
    return jpegendings::write(file, *c, jpegendings::readFile(file), {});
}

struct Case {
    const char *name;
    const char *file;
    std::function<bool(const QString &)> make;
    bool refused = false; // an import that fails is the expected outcome
};

const std::vector<Case> &cases()
{
    static const cameralike::Shot photo12{"12mp-420", 4000, 3000, 420, 1, 0, false};
    static const cameralike::Shot photo12x444{"12mp-444", 4000, 3000, 444, 1, 0, false};
    static const cameralike::Shot photo2{"2mp-420", 1600, 1200, 420, 1, 0, false};
    static const cameralike::Shot progressive45{"45mp-444", 8192, 5464, 444, 1, 0, true};
    static const cameralike::Shot progressive61{"61mp-444", 9504, 6336, 444, 1, 0, true};
    static const std::vector<Case> all = {
        {"grey-16000", "grey-16000.png", makeGrey},
        {"rgb16-11000", "rgb16-11000.png", makeRgb16},
        {"photo-48mp", "photo-48mp.png", [](const QString &p) { return makePhoto(p, 8000, 6000, false); }},
        {"interlaced", "interlaced-24mp.png", [](const QString &p) { return makePhoto(p, 6000, 4000, true); }},
        {"tiff16-24mp", "tiff16-24mp.tif", makeTiff16},
        {"tiff16-1strip", "tiff16-1strip.tif",
         [](const QString &p) { return makeTiffOneStrip(p, 16, COMPRESSION_LZW, PREDICTOR_NONE); }},
        {"tiff16-1stripzip", "tiff16-1stripzip.tif",
         [](const QString &p) { return makeTiffOneStrip(p, 16, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL); }},
        {"tiff8-1strip", "tiff8-1strip.tif",
         [](const QString &p) { return makeTiffOneStrip(p, 8, COMPRESSION_LZW, PREDICTOR_NONE); }},
        {"cmyk-1strip", "cmyk-1strip.tif", [](const QString &p) { return makeTiffLayout(p, "cmyk"); }},
        {"planes-1strip", "planes-1strip.tif", [](const QString &p) { return makeTiffLayout(p, "planes"); }},
        {"grey32-1strip", "grey32-1strip.tif", [](const QString &p) { return makeTiffLayout(p, "grey32"); }},
        {"motion-12mp", "motion-12mp.jpg", [](const QString &p) { return makeEnding(p, photo12, "motion.jpg"); }},
        {"maker-12mp", "maker-12mp.jpg", [](const QString &p) { return makeEnding(p, photo12, "maker.jpg"); }},
        {"hole-4gib", "hole-4gib.jpg", [](const QString &p) { return makeEnding(p, photo2, "hole.jpg"); }},
        {"cut-12mp", "cut-12mp.jpg", [](const QString &p) { return makeEnding(p, photo12, "cut.jpg"); }, true},
        {"444-12mp", "444-12mp.jpg", [](const QString &p) { return cameralike::write(p, photo12x444); }},
        {"motion30-444", "motion30-444.jpg",
         [](const QString &p) {
             const jpegendings::Case motion{"motion30.jpg", false, jpegendings::Ending::Whole, 30u << 20, 0};
             const std::string file = p.toStdString();
             return cameralike::write(p, photo12x444) &&
                    jpegendings::write(file, motion, jpegendings::readFile(file), {});
         }},
        {"scans-2048", "scans-2048.jpg", [](const QString &p) { return crafted::writeJpegOfManyScans(p, 2048, 20'000); },
         true},
        {"progressive-45mp", "progressive-45mp.jpg", [](const QString &p) { return cameralike::write(p, progressive45); }},
        {"progressive-61mp", "progressive-61mp.jpg", [](const QString &p) { return cameralike::write(p, progressive61); }},
        {"gif-8192", "gif-8192.gif", makeGif},
        {"webp-8192", "webp-8192.webp", makeLossyWebp},
        {"bmp24-8192", "bmp24-8192.bmp", makeBmp24},
    };
    static const std::vector<Case> withCrafted = [] {
        // Short names for the crafted pictures, in the order of their table.
        const char *names[] = {"tall-20m", "wide-20m", "tall-200m", "strip-16384", "jpeg-in-tiff",
                               "damaged-200", "text-2gb", "wide-png", "interlaced-16384", "progressive-444",
                               "progressive-420", "claims-16384", "hole-1000mb", "scans-20000", "cut-ended",
                               "cmyk-zeros", "planes-zeros", "grey32-zeros", "text-20mb", "rgb-png-8200", "restored-gif",
                               "cut-gif", "lossless-8192", "lossless-2048", "rle8-bmp-8192"};
        std::vector<Case> cases = all;
        std::size_t i = 0;
        for (const crafted::Case &c : crafted::cases()) {
            const char *name = i < std::size(names) ? names[i] : c.file;
            ++i;
            cases.push_back({name, c.file, c.make, *c.reason != '\0'});
        }
        return cases;
    }();
    return withCrafted;
}

bool wanted(const char *name)
{
    const char *list = std::getenv("CASES");
    if (!list || !*list)
        return true;
    const std::string all = std::string(",") + list + ",";
    return all.find(std::string(",") + name + ",") != std::string::npos;
}

double fileMiB(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const double size = double(std::ftell(f)) / (1024.0 * 1024.0);
    std::fclose(f);
    return size;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "make") {
        for (const Case &c : cases())
            if (c.name == std::string(argv[2]))
                return c.make(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
        return 1;
    }
    const char *other = std::getenv("IMPORTER");
    const std::string importer = other && *other
                                     ? std::string(other)
                                     : std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Importer";
    const int runs = std::max(1, std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 5);
    const bool havePeer = runOnce({"vipsthumbnail", "--vips-version"}).ok;
    const double floorMiB = runOnce({"/bin/true"}).peakMiB;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::printf("outside pictures, whole process, medians of %d runs (peak floor %.1f MiB)\n", runs, floorMiB);
    std::printf("  %-16s %10s | %-47s | %-26s | %s\n", "case", "file", "Vistrel Importer (2 copies), exit status",
                "vipsthumbnail (x600)", "ratio wall, peak");
    int failures = 0;
    for (const Case &c : cases()) {
        if (!wanted(c.name))
            continue;
        const std::string file = folder + "/" + c.file;
        if (!runOnce({"/proc/self/exe", "make", c.name, file}).ok) {
            std::fprintf(stderr, "bench_import_outside: cannot make %s\n", c.name);
            return 1;
        }
        const std::vector<std::string> ours{importer, file, folder + "/Image"};
        const std::vector<std::string> peer{"vipsthumbnail", file, "--size", "x600", "-o", folder + "/vips.jpg[Q=85]"};
        std::vector<double> oursWall, oursCpu, oursPeak, peerWall, peerCpu, peerPeak, wallRatio, peakRatio;
        runOnce(ours); // the page cache and the loader's caches warm
        bool ok = true, peerReads = true;
        int status = 0;
        for (int i = 0; i < runs && ok; ++i) {
            const Run a = runOnce(ours);
            ok = c.refused ? a.status == 1 : a.ok; // a refusal ends with status 1, never a signal
            status = a.status;
            oursWall.push_back(a.wallMs);
            oursCpu.push_back(a.cpuMs);
            oursPeak.push_back(a.peakMiB);
            if (havePeer) {
                const Run b = runOnce(peer);
                peerReads = peerReads && b.ok;
                peerWall.push_back(b.wallMs);
                peerCpu.push_back(b.cpuMs);
                peerPeak.push_back(b.peakMiB);
                wallRatio.push_back(a.wallMs / std::max(b.wallMs, 0.001));
                peakRatio.push_back(a.peakMiB / std::max(b.peakMiB, 0.001));
            }
        }
        // An outcome other than the one expected is counted, with the figures of the run that showed it.
        if (!ok) {
            std::printf("  %-16s %8.3fMB | %6.0f ms %5.0f cpu %6.1f MiB status %d, import %s (see the log)\n", c.name,
                        fileMiB(file), oursWall.back(), oursCpu.back(), oursPeak.back(), status,
                        c.refused ? "not refused" : "failed");
            ++failures;
            continue;
        }
        std::printf("  %-16s %8.3fMB | %6.0f ms %5.0f cpu %6.1f MiB status %d%s| ", c.name, fileMiB(file), median(oursWall),
                    median(oursCpu), median(oursPeak), status, c.refused ? " refused " : "         ");
        if (havePeer && !peerReads)
            std::printf("vipsthumbnail cannot read it\n");
        else if (havePeer)
            std::printf("%6.0f ms %5.0f cpu %6.1f MiB | %.2f, %.2f\n", median(peerWall), median(peerCpu),
                        median(peerPeak), median(wallRatio), median(peakRatio));
        else
            std::printf("vipsthumbnail missing (scripts/install-deps)\n");
    }
    return failures == 0 ? 0 : 1;
}
