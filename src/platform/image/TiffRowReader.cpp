#include "platform/image/TiffRowReader.h"

#include "platform/image/DecodeLimits.h"
#include "platform/image/LanczosFilter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace vistrel {

// libtiff over the descriptor: reads with pread at a position of its own, no mapping, no writes;
// its first error is kept as the reason, and no single allocation of its exceeds the policy's
// strip bytes.
struct TiffRowReader::File {
    explicit File(int fd) : fd(fd)
    {
        struct stat st;
        length = ::fstat(fd, &st) == 0 ? toff_t(st.st_size) : 0;
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(decodePolicy().maxStripBytes));
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
        tiff = TIFFClientOpenExt("picture", "rm", this, onRead, onWrite, onSeek, onClose, onSize, onMap, onUnmap,
                                 options);
        TIFFOpenOptionsFree(options);
    }
    ~File()
    {
        if (tiff)
            TIFFClose(tiff);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    bool failed() const { return message[0] != '\0'; }

    int fd;
    toff_t position = 0, length = 0;
    TIFF *tiff = nullptr;
    char message[200] = {};

    static int onError(TIFF *, void *user, const char *, const char *format, va_list args)
    {
        auto *f = static_cast<File *>(user);
        if (!f->failed())
            std::vsnprintf(f->message, sizeof f->message, format, args);
        return 1;
    }
    static int onWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }
    static tmsize_t onRead(thandle_t h, void *out, tmsize_t size)
    {
        auto *f = static_cast<File *>(h);
        const ssize_t got = ::pread(f->fd, out, size_t(size), off_t(f->position));
        if (got > 0)
            f->position += toff_t(got);
        return tmsize_t(got);
    }
    static tmsize_t onWrite(thandle_t, void *, tmsize_t) { return -1; }
    static toff_t onSeek(thandle_t h, toff_t offset, int whence)
    {
        auto *f = static_cast<File *>(h);
        const toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->length : 0;
        f->position = base + offset;
        return f->position;
    }
    static int onClose(thandle_t) { return 0; }
    static toff_t onSize(thandle_t h) { return static_cast<File *>(h)->length; }
    static int onMap(thandle_t, void **, toff_t *) { return 0; }
    static void onUnmap(thandle_t, void *, toff_t) {}
};

// A layout whose rows this reader turns into the filter's pixels itself, so that libtiff decodes
// a row at a time (its RGBA interface decodes a whole strip at once).
struct TiffRowLayout {
    bool rows = false;         // read a row at a time (else through libtiff's RGBA interface)
    bool indexed = false;      // each pixel a value of `bits` bits looked up in `table`
    int bits = 8;              // a sample
    int samples = 1;           // a pixel, as stored
    int colours = 1;           // grey 1, RGB 3
    bool inverted = false;     // grey with 0 white
    bool alpha = false;        // the sample after the colours is alpha
    bool premultiply = false;  // alpha is not multiplied into the colours yet
    std::uint32_t table[256] = {}; // indexed: the filter's B, G, R, A bytes of each value
    std::size_t stride = 0;    // bytes of a stored row
};

namespace {

std::string damaged(const char *why) { return std::string("the TIFF data is damaged (") + why + ")"; }

std::uint32_t bgra(unsigned r, unsigned g, unsigned b, unsigned a = 255)
{
    const std::uint8_t bytes[4] = {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), std::uint8_t(a)};
    std::uint32_t pixel;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

// What libtiff's RGBA interface makes of the tags, for the layouts read a row at a time; the
// others keep `rows` false. For a JPEG-compressed YCbCr picture, libtiff is told to give RGB rows.
TiffRowLayout layoutOf(TIFF *tiff)
{
    TiffRowLayout layout;
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE, extraCount = 0;
    std::uint16_t *extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || TIFFIsTiled(tiff) ||
        (planar != PLANARCONFIG_CONTIG && samples > 1) || format != SAMPLEFORMAT_UINT)
        return layout;
    layout.bits = bits;
    layout.samples = samples;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
        layout.colours = 1;
        break;
    case PHOTOMETRIC_RGB:
        layout.colours = 3;
        break;
    case PHOTOMETRIC_YCBCR:
        if (compression != COMPRESSION_JPEG || bits != 8 || samples != 3)
            return layout;
        if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return layout;
        layout.colours = 3;
        break;
    default:
        return layout;
    }
    if (samples != layout.colours && samples != layout.colours + 1)
        return layout;
    if (samples > layout.colours && extraCount >= 1) {
        // As the RGBA interface reads it: an unspecified extra sample of an RGB picture is taken
        // as premultiplied alpha, of a grey one as no alpha.
        const std::uint16_t kind = extra[0];
        layout.alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA ||
                       (kind == EXTRASAMPLE_UNSPECIFIED && samples > 3);
        layout.premultiply = kind == EXTRASAMPLE_UNASSALPHA;
    }
    layout.inverted = photometric == PHOTOMETRIC_MINISWHITE;
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (samples != 1 || bits > 8 || !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
            return layout;
        // A colour map of 8-bit values (a common fault of writers) is taken as such, as libtiff does.
        const int entries = 1 << bits;
        bool sixteen = false;
        for (int i = 0; i < entries; ++i)
            sixteen = sixteen || red[i] > 255 || green[i] > 255 || blue[i] > 255;
        auto eight = [sixteen](std::uint16_t v) { return sixteen ? unsigned(v) * 255u / 65535u : unsigned(v); };
        for (int i = 0; i < entries; ++i)
            layout.table[i] = bgra(eight(red[i]), eight(green[i]), eight(blue[i]));
        layout.indexed = true;
    } else if (bits == 1 || bits == 2 || bits == 4 || (bits == 8 && samples == 1)) {
        if (samples != 1)
            return layout;
        const unsigned most = (1u << bits) - 1;
        for (unsigned v = 0; v <= most; ++v) {
            const unsigned grey = v * 255 / most;
            layout.table[v] = layout.inverted ? bgra(255 - grey, 255 - grey, 255 - grey) : bgra(grey, grey, grey);
        }
        layout.indexed = true;
    } else if (bits != 8 && bits != 16) {
        return layout;
    }
    layout.stride = std::size_t(TIFFScanlineSize64(tiff));
    std::uint32_t width = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    const std::uint64_t expected = (std::uint64_t(width) * layout.samples * bits + 7) / 8;
    layout.rows = layout.stride == expected;
    return layout;
}

// A stored row of `layout` as `width` of the filter's B, G, R, A pixels, alpha premultiplied.
void toFilterRow(const TiffRowLayout &layout, const std::uint8_t *in, std::uint8_t *out, int width)
{
    if (layout.indexed) {
        const int bits = layout.bits;
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < width; ++x, out += 4) {
            const std::size_t bit = std::size_t(x) * std::size_t(bits);
            const unsigned value = bits == 8 ? in[x] : (in[bit / 8] >> (8 - bits - int(bit % 8))) & mask;
            std::memcpy(out, &layout.table[value], 4);
        }
        return;
    }
    const int samples = layout.samples;
    const bool sixteen = layout.bits == 16;
    // 16-bit samples (in the machine's byte order) rounded to 8 bits.
    auto sample = [in, sixteen](std::size_t i) -> unsigned {
        if (!sixteen)
            return in[i];
        std::uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        return (unsigned(v) + 128) / 257;
    };
    auto times = [](unsigned c, unsigned a) { return (c * a + 127) / 255; };
    for (int x = 0; x < width; ++x, out += 4) {
        const std::size_t at = std::size_t(x) * std::size_t(samples);
        unsigned r, g, b;
        if (layout.colours == 1) {
            r = g = b = layout.inverted ? 255 - sample(at) : sample(at);
        } else {
            r = sample(at);
            g = sample(at + 1);
            b = sample(at + 2);
        }
        unsigned a = 255;
        if (layout.alpha) {
            a = sample(at + std::size_t(layout.colours));
            if (layout.premultiply) {
                r = times(r, a);
                g = times(g, a);
                b = times(b, a);
            }
        }
        out[0] = std::uint8_t(b);
        out[1] = std::uint8_t(g);
        out[2] = std::uint8_t(r);
        out[3] = std::uint8_t(a);
    }
}

} // namespace

TiffRowReader::TiffRowReader(int fd) : m_fd(fd)
{
    File file(fd);
    if (!file.tiff) {
        m_error = damaged(file.failed() ? file.message : "no picture");
        return;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || height > 0x7fffffffu) {
        m_error = damaged("the picture has no valid size");
        return;
    }
    m_width = int(width);
    m_height = int(height);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_ORIENTATION, &orientation);
    if (orientation != ORIENTATION_TOPLEFT)
        return;
    // A picture beyond the policy is refused here, whatever its layout, before anything of its
    // size is allocated.
    m_error = sizeRefusal(width, height);
    m_refused = !m_error.empty();
    char why[1024] = {};
    m_canStream = m_refused || layoutOf(file.tiff).rows || TIFFRGBAImageOK(file.tiff, why);
}

TiffRowReader::~TiffRowReader() = default;

bool TiffRowReader::isTiff(int fd)
{
    unsigned char head[4] = {};
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head))
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

Picture32 TiffRowReader::read(int targetWidth, int targetHeight, int threads)
{
    if (!m_canStream || m_refused || targetWidth <= 0 || targetHeight <= 0)
        return {};
    File file(m_fd);
    if (!file.tiff) {
        m_error = damaged(file.failed() ? file.message : "no picture");
        return {};
    }
    const auto layout = std::make_unique<TiffRowLayout>(layoutOf(file.tiff));
    if (layout->rows)
        return readRows(file, *layout, targetWidth, targetHeight, threads);
    return readRgba(file, targetWidth, targetHeight);
}

Picture32 TiffRowReader::readRows(File &file, const TiffRowLayout &layout, int targetWidth, int targetHeight, int threads)
{
    m_alpha = layout.alpha;
    LanczosRows filter(m_width, m_height, targetWidth, targetHeight, 0, 0, layout.alpha);
    if (!filter.isValid()) {
        m_error = "out of memory";
        return {};
    }
    const int width = m_width;
    // libtiff reads a strip's compressed bytes a little ahead of the row it decodes, so a strip as
    // tall as the picture costs a few rows; its messages are looked at after every chunk of rows.
    LanczosRowPipe pipe(filter, width, layout.stride, threads > 1,
                        [&layout, width](const std::uint8_t *row, std::uint8_t *pixels) {
                            toFilterRow(layout, row, pixels, width);
                        });
    for (int y = 0; y < m_height; y += pipe.chunkRows()) {
        const int count = std::min(pipe.chunkRows(), m_height - y);
        std::uint8_t *rows = pipe.chunk();
        for (int i = 0; i < count && !file.failed(); ++i) {
            if (TIFFReadScanline(file.tiff, rows + std::size_t(i) * layout.stride, std::uint32_t(y + i), 0) < 0 &&
                !file.failed())
                std::snprintf(file.message, sizeof file.message, "cannot decode row %d", y + i);
        }
        if (file.failed()) {
            pipe.finish();
            m_error = damaged(file.message);
            return {};
        }
        pipe.submit(count);
    }
    pipe.finish();
    return filter.result();
}

Picture32 TiffRowReader::readRgba(File &file, int targetWidth, int targetHeight)
{
    TIFF *tiff = file.tiff;
    const std::size_t most = decodePolicy().maxStripBytes;
    // libtiff decodes a whole strip or tile at once here: each within the policy's strip bytes.
    const std::uint64_t unitBytes = TIFFIsTiled(tiff) ? std::uint64_t(TIFFTileSize64(tiff)) : std::uint64_t(TIFFStripSize64(tiff));
    if (unitBytes == 0 || file.failed()) {
        m_error = damaged(file.failed() ? file.message : "no strip size");
        return {};
    }
    if (unitBytes > most) {
        m_error = "a strip of " + std::to_string(unitBytes >> 20) + " MB exceeds the " + std::to_string(most >> 20) +
                  " MB a strip may take";
        return {};
    }
    TIFFRGBAImage picture;
    char why[1024] = {};
    // Stops at the first strip or tile that cannot be decoded, instead of leaving it blank.
    if (!TIFFRGBAImageBegin(&picture, tiff, 1, why)) {
        m_error = damaged(why);
        return {};
    }
    // Ended however this returns.
    const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage *)> end(&picture, TIFFRGBAImageEnd);
    picture.req_orientation = ORIENTATION_TOPLEFT;
    m_alpha = picture.alpha != 0;
    const int width = m_width, height = m_height;
    // A band covers whole strips (or rows of tiles), so none is decoded twice: a strip taller
    // than a band of the policy's strip bytes is refused.
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    const std::size_t stride = std::size_t(width) * 4;
    const std::size_t bandRows = std::max<std::size_t>(1, most / stride);
    std::size_t rows = std::clamp<std::size_t>(unit, 1, std::size_t(height));
    if (rows > bandRows) {
        m_error = "strips of " + std::to_string(rows) + " rows of " + std::to_string(width) +
                  " pixels exceed the " + std::to_string(most >> 20) + " MB a band may take";
        return {};
    }
    if (rows < 64)
        rows *= (64 + rows - 1) / rows;
    rows = std::min({rows, bandRows, std::size_t(height)});
    if (unit > 0 && rows > std::size_t(unit))
        rows -= rows % unit;
    std::unique_ptr<std::uint32_t[]> band(new (std::nothrow) std::uint32_t[rows * std::size_t(width)]);
    LanczosRows filter(width, height, targetWidth, targetHeight, 0, 0, m_alpha);
    if (!band || !filter.isValid()) {
        m_error = "out of memory";
        return {};
    }
    for (int first = 0; first < height; first += int(rows)) {
        const int count = std::min(int(rows), height - first);
        picture.row_offset = first;
        picture.col_offset = 0;
        if (!TIFFRGBAImageGet(&picture, band.get(), std::uint32_t(width), std::uint32_t(count)) || file.failed()) {
            m_error = damaged(file.failed() ? file.message : "cannot decode the picture");
            return {};
        }
        for (int y = 0; y < count; ++y) {
            // libtiff's R, G, B, A bytes (alpha premultiplied) as the filter's B, G, R, A.
            auto *row = reinterpret_cast<unsigned char *>(band.get() + std::size_t(y) * std::size_t(width));
            for (int x = 0; x < width; ++x)
                std::swap(row[4 * x], row[4 * x + 2]);
            filter.addRow(row);
        }
    }
    return filter.result();
}

} // namespace vistrel
