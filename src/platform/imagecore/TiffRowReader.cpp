#include "platform/imagecore/TiffRowReader.h"

#include "platform/imagecore/FileRead.h"
#include "platform/imagecore/FilterRows.h"
#include "platform/imagecore/LanczosFilter.h"
#include "platform/imagecore/TiffStripCodec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <tiffio.h>

namespace vistrel {

using Kind = DecodeFailure::Kind;

// libtiff over the descriptor: reads with readFileAt at a position of its own, no mapping, no
// writes; its first error is kept as the reason, with what the reads met (a failing disk, the
// file's end), and no single allocation of its exceeds the policy's whole-decode bytes.
struct TiffRowReader::File {
    explicit File(int fd) : fd(fd)
    {
        struct stat st;
        length = ::fstat(fd, &st) == 0 ? toff_t(st.st_size) : 0;
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(decodePolicy().maxWholeDecodeBytes));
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
    // libtiff's failure as the reader gives it: a read that failed is an I/O error, one that met
    // the file's end a file cut short, anything else damage.
    DecodeFailure failure(const char *otherwise) const
    {
        if (readError)
            return {Kind::ReadError, readErrorReason()};
        const std::string why = failed() ? message : otherwise;
        if (endMet)
            return {Kind::Truncated, std::string(kTruncatedReason) + " (" + why + ")"};
        return {Kind::Unreadable, "the TIFF data is damaged (" + why + ")"};
    }

    int fd;
    toff_t position = 0, length = 0;
    TIFF *tiff = nullptr;
    char message[200] = {};
    bool readError = false; // a read failed
    bool endMet = false;    // a read ended at the file's end before the bytes asked for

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
        const FileRead got = readFileAt(f->fd, out, std::size_t(size), f->position);
        f->position += toff_t(got.bytes);
        f->readError = f->readError || got.error != 0;
        f->endMet = f->endMet || (got.error == 0 && got.bytes < std::size_t(size));
        return got.error && got.bytes == 0 ? -1 : tmsize_t(got.bytes);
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
    bool rows = false;           // read a row at a time (else through libtiff's RGBA interface)
    bool planes = false;         // each sample in a plane of strips of its own (decoded here)
    RowFormat format;            // a row with the samples of a pixel side by side
    std::size_t stride = 0;      // bytes of such a row
    std::size_t planeStride = 0; // planes: bytes of one plane's row
};

namespace {

// The strips of a picture read a row at a time, of one plane (or of all samples side by side),
// decoded by TiffStripCodec when they are stored uncompressed, LZW- or Deflate-compressed, with or
// without horizontal differencing. Rows come out as libtiff gives them: samples in the machine's
// byte order, differences undone. A strip's bytes beyond its rows are not read.
class StripRows {
public:
    // Whether the strips of the picture are read here (else by libtiff): the compressions above
    // with the bit order and differencing libtiff reads them with, a strip for every row of every
    // plane, and LZW not of the old kind.
    static bool takes(TIFF *tiff, int bits, int planes, int fd)
    {
        std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, fill = FILLORDER_MSB2LSB;
        std::uint32_t height = 0, rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fill);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        if (!method(compression))
            return false;
        if (compression != COMPRESSION_NONE) {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
            if (predictor != PREDICTOR_NONE && !(predictor == PREDICTOR_HORIZONTAL && bits >= 8))
                return false;
        }
        if (fill != FILLORDER_MSB2LSB || rowsPerStrip == 0 || height == 0 ||
            TIFFNumberOfStrips(tiff) / std::uint32_t(planes) < (std::uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip)
            return false;
        if (compression == COMPRESSION_LZW) {
            std::uint8_t head[2] = {};
            const std::uint64_t offset = TIFFGetStrileOffset(tiff, 0);
            if (readFileAt(fd, head, 2, offset).bytes == 2 && TiffStripCodec::isOldLzw(head[0], head[1]))
                return false;
        }
        return true;
    }

    // The strips of `plane` (0 for samples side by side) of rows of `stride` bytes holding `samples`
    // samples of `bits` bits.
    StripRows(TIFF *tiff, int fd, int plane, std::size_t stride, int samples, int bits)
        : m_tiff(tiff), m_codec(fd, codecOf(tiff)), m_stride(stride), m_samples(samples), m_bits(bits),
          m_plane(std::uint32_t(plane))
    {
        std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &m_rowsPerStrip);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &m_height);
        if (compression != COMPRESSION_NONE)
            TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
        m_stripsPerPlane = (m_height + m_rowsPerStrip - 1) / m_rowsPerStrip;
        m_differences = predictor == PREDICTOR_HORIZONTAL;
        m_swab = m_bits >= 16 && TIFFIsByteSwapped(tiff);
    }
    StripRows(const StripRows &) = delete;
    StripRows &operator=(const StripRows &) = delete;

    bool isValid() const { return m_codec.isValid(); }

    // Decodes the next `count` rows (the first rows first) into `rows`, a stride apart. False,
    // with `failure`, when they cannot all be had.
    bool read(std::uint8_t *rows, int count, DecodeFailure &failure)
    {
        for (int n = 0; n < count;) {
            if (m_stripRowsLeft == 0 && !beginStrip(failure))
                return false;
            const int take = int(std::min<std::uint32_t>(std::uint32_t(count - n), m_stripRowsLeft));
            std::uint8_t *out = rows + std::size_t(n) * m_stride;
            if (!m_codec.decode(out, std::size_t(take) * m_stride)) {
                const std::string at = " at scanline " + std::to_string(m_row + m_codec.decoded() / m_stride);
                switch (m_codec.fault()) {
                case TiffStripCodec::Fault::ReadError:
                    failure = {Kind::ReadError, readErrorReason()};
                    break;
                case TiffStripCodec::Fault::Short:
                    failure = {Kind::Truncated, std::string(kTruncatedReason) + " (Not enough data" + at + ")"};
                    break;
                default:
                    failure = {Kind::Unreadable, "the TIFF data is damaged (Decoding error" + at + ")"};
                    break;
                }
                return false;
            }
            for (int i = 0; i < take; ++i)
                finishRow(out + std::size_t(i) * m_stride);
            n += take;
            m_row += std::uint32_t(take);
            m_stripRowsLeft -= std::uint32_t(take);
        }
        return true;
    }

private:
    static bool method(std::uint16_t compression)
    {
        return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
               compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    }
    static TiffStripCodec::Method codecOf(TIFF *tiff)
    {
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        return compression == COMPRESSION_NONE  ? TiffStripCodec::Method::None
               : compression == COMPRESSION_LZW ? TiffStripCodec::Method::Lzw
                                                : TiffStripCodec::Method::Deflate;
    }

    bool beginStrip(DecodeFailure &failure)
    {
        const std::uint32_t strip = m_plane * m_stripsPerPlane + m_row / m_rowsPerStrip;
        const std::uint64_t offset = TIFFGetStrileOffset(m_tiff, strip);
        const std::uint64_t bytes = TIFFGetStrileByteCount(m_tiff, strip);
        if (bytes == 0 || offset > std::uint64_t(INT64_MAX)) {
            failure = {Kind::Unreadable, "the TIFF data is damaged (Invalid strip " + std::to_string(strip) + ")"};
            return false;
        }
        m_stripRowsLeft = std::min(m_rowsPerStrip, m_height - (m_row / m_rowsPerStrip) * m_rowsPerStrip);
        m_codec.begin(offset, bytes);
        return true;
    }

    // A decoded row as libtiff gives it: samples of 16 and 32 bits in the machine's byte order,
    // horizontal differences (each sample stored as the difference from the one a pixel before)
    // undone.
    void finishRow(std::uint8_t *row) const
    {
        if (m_swab && m_bits == 16)
            TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t *>(row), tmsize_t(m_stride / 2));
        else if (m_swab)
            TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t *>(row), tmsize_t(m_stride / 4));
        if (!m_differences)
            return;
        const std::size_t step = std::size_t(m_samples);
        if (m_bits == 8) {
            for (std::size_t i = step; i < m_stride; ++i)
                row[i] = std::uint8_t(row[i] + row[i - step]);
        } else if (m_bits == 16) {
            auto *samples = reinterpret_cast<std::uint16_t *>(row);
            for (std::size_t i = step; i < m_stride / 2; ++i)
                samples[i] = std::uint16_t(samples[i] + samples[i - step]);
        } else {
            auto *samples = reinterpret_cast<std::uint32_t *>(row);
            for (std::size_t i = step; i < m_stride / 4; ++i)
                samples[i] = samples[i] + samples[i - step];
        }
    }

    TIFF *m_tiff;
    TiffStripCodec m_codec;
    std::size_t m_stride;
    int m_samples, m_bits;
    std::uint32_t m_plane;
    std::uint32_t m_rowsPerStrip = 0, m_height = 0, m_stripsPerPlane = 1;
    bool m_differences = false, m_swab = false;
    std::uint32_t m_row = 0;           // the next row to decode
    std::uint32_t m_stripRowsLeft = 0; // rows of the strip begun not decoded yet
};

// What libtiff's RGBA interface makes of the tags, for the layouts read a row at a time; the
// others keep `rows` false. For a JPEG-compressed YCbCr picture, libtiff is told to give RGB rows.
TiffRowLayout layoutOf(TIFF *tiff, int fd)
{
    TiffRowLayout layout;
    RowFormat &format = layout.format;
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE, extraCount = 0, inks = INKSET_CMYK;
    std::uint16_t *extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    format.floating = sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || TIFFIsTiled(tiff) ||
        !(sampleFormat == SAMPLEFORMAT_UINT || (format.floating && bits == 32)))
        return layout;
    layout.planes = planar == PLANARCONFIG_SEPARATE && samples > 1;
    format.bits = bits;
    format.samples = samples;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        format.colour = RowFormat::Colour::Grey;
        break;
    case PHOTOMETRIC_PALETTE:
        format.colour = RowFormat::Colour::Table;
        break;
    case PHOTOMETRIC_RGB:
        format.colour = RowFormat::Colour::Rgb;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (inks != INKSET_CMYK)
            return layout;
        format.colour = RowFormat::Colour::Cmyk;
        break;
    case PHOTOMETRIC_YCBCR:
        if (compression != COMPRESSION_JPEG || bits != 8 || samples != 3 || layout.planes)
            return layout;
        if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return layout;
        format.colour = RowFormat::Colour::Rgb;
        break;
    default:
        return layout;
    }
    const int colours = format.colours();
    if (samples != colours && samples != colours + 1)
        return layout;
    if (samples > colours && extraCount >= 1) {
        // As the RGBA interface reads it: an unspecified extra sample of an RGB picture is taken
        // as premultiplied alpha, of a grey one as no alpha.
        const std::uint16_t kind = extra[0];
        format.alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA ||
                       (kind == EXTRASAMPLE_UNSPECIFIED && format.colour == RowFormat::Colour::Rgb);
        format.premultiplied = kind != EXTRASAMPLE_UNASSALPHA;
    }
    format.inverted = photometric == PHOTOMETRIC_MINISWHITE;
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
            format.table[i] = filterPixel(eight(red[i]), eight(green[i]), eight(blue[i]));
    } else if (bits == 1 || bits == 2 || bits == 4 || (bits == 8 && samples == 1)) {
        if (samples != 1 || format.floating)
            return layout;
        useGreyTable(format, bits, format.inverted);
    } else if (bits != 8 && bits != 16 && bits != 32) {
        return layout;
    }
    std::uint32_t width = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    const std::size_t stored = std::size_t(TIFFScanlineSize64(tiff));
    layout.stride = (std::size_t(width) * std::size_t(samples) * bits + 7) / 8;
    if (layout.planes) {
        // Each plane's rows are decoded here, a row of every plane at a time.
        layout.planeStride = std::size_t(width) * std::size_t(bits / 8);
        layout.rows = stored == layout.planeStride && StripRows::takes(tiff, bits, samples, fd);
    } else {
        layout.rows = stored == layout.stride;
    }
    return layout;
}

// `count` rows of each plane (a row of `planeStride` bytes, samples of `bytes` bytes) put side by
// side into rows of `stride` bytes.
void interleave(const std::uint8_t *plane, int index, int planes, std::size_t planeStride, int bytes, int count,
                std::uint8_t *rows, std::size_t stride)
{
    const std::size_t width = planeStride / std::size_t(bytes), step = std::size_t(planes) * std::size_t(bytes);
    for (int y = 0; y < count; ++y) {
        const std::uint8_t *in = plane + std::size_t(y) * planeStride;
        std::uint8_t *out = rows + std::size_t(y) * stride + std::size_t(index) * std::size_t(bytes);
        if (bytes == 1) {
            for (std::size_t x = 0; x < width; ++x)
                out[x * step] = in[x];
        } else {
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(out + x * step, in + x * std::size_t(bytes), std::size_t(bytes));
        }
    }
}

DecodeFailure stopped() { return {Kind::Stopped, "the program is ending"}; }

} // namespace

TiffRowReader::TiffRowReader(int fd) : m_fd(fd)
{
    File file(fd);
    if (!file.tiff) {
        m_failure = file.failure("no picture");
        return;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || height > 0x7fffffffu) {
        m_failure = {Kind::Unreadable, "the TIFF data is damaged (the picture has no valid size)"};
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
    if (std::string refusal = sizeRefusal(width, height); !refusal.empty())
        m_failure = {Kind::TooLarge, std::move(refusal)};
    m_refused = m_failure.failed();
    char why[1024] = {};
    const TiffRowLayout layout = layoutOf(file.tiff, fd);
    m_canStream = m_refused || layout.rows || TIFFRGBAImageOK(file.tiff, why);
    std::uint32_t profileBytes = 0;
    const void *profile = nullptr;
    if (!m_canStream || !TIFFGetField(file.tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile) || !profile)
        return;
    // CMYK keeps its inks for the profile only when read a row at a time, without alpha: libtiff's
    // RGBA pictures have their inks turned into RGB already.
    const RowFormat &format = layout.format;
    if (format.colour == RowFormat::Colour::Cmyk) {
        if (!layout.rows || format.alpha) {
            m_colourIgnored = "the colour profile of CMYK stored so is not used";
            return;
        }
        m_inks = useProfile(static_cast<const std::uint8_t *>(profile), profileBytes, PixelColours::Cmyk);
        return;
    }
    const bool grey = format.colour == RowFormat::Colour::Grey;
    useProfile(static_cast<const std::uint8_t *>(profile), profileBytes, grey ? PixelColours::Grey : PixelColours::Rgb);
}

TiffRowReader::~TiffRowReader() = default;

bool TiffRowReader::isTiff(int fd)
{
    unsigned char head[4] = {};
    if (readFileAt(fd, head, sizeof head, 0).bytes != sizeof head)
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

Picture32 TiffRowReader::read(int targetWidth, int targetHeight, int threads)
{
    if (!m_canStream || m_refused || targetWidth <= 0 || targetHeight <= 0)
        return {};
    if (decodingStopped()) {
        m_failure = stopped();
        return {};
    }
    File file(m_fd);
    if (!file.tiff) {
        m_failure = file.failure("no picture");
        return {};
    }
    const auto layout = std::make_unique<TiffRowLayout>(layoutOf(file.tiff, m_fd));
    layout->format.keepInks = m_inks;
    if (layout->rows)
        return readRows(file, *layout, targetWidth, targetHeight, threads);
    return readRgba(file, targetWidth, targetHeight);
}

Picture32 TiffRowReader::readRows(File &file, const TiffRowLayout &layout, int targetWidth, int targetHeight, int threads)
{
    const RowFormat &format = layout.format;
    m_alpha = format.alpha;
    LanczosRows filter(m_width, m_height, targetWidth, targetHeight, 0, 0, format.alpha);
    if (!filter.isValid()) {
        m_failure = {Kind::NoMemory, kNoMemoryReason};
        return {};
    }
    const int width = m_width;
    // Strips of the common compressions are decoded here a piece at a time (a plane's strips
    // each by a decoder of their own), others by libtiff, whose messages are looked at after
    // every chunk of rows.
    std::vector<std::unique_ptr<StripRows>> strips;
    const int planes = layout.planes ? format.samples : 1;
    if (layout.planes || (StripRows::takes(file.tiff, format.bits, 1, m_fd) && !file.failed())) {
        for (int plane = 0; plane < planes; ++plane) {
            strips.push_back(std::make_unique<StripRows>(file.tiff, m_fd, plane,
                                                         layout.planes ? layout.planeStride : layout.stride,
                                                         layout.planes ? 1 : format.samples, format.bits));
            if (!strips.back()->isValid()) {
                m_failure = {Kind::NoMemory, kNoMemoryReason};
                return {};
            }
        }
    }
    LanczosRowPipe pipe(filter, width, layout.stride, threads > 1,
                        [&format, width](const std::uint8_t *row, std::uint8_t *pixels) {
                            toFilterRow(format, row, pixels, width);
                        });
    std::vector<std::uint8_t> plane(layout.planes ? std::size_t(pipe.chunkRows()) * layout.planeStride : 0);
    for (int y = 0; y < m_height; y += pipe.chunkRows()) {
        const int count = std::min(pipe.chunkRows(), m_height - y);
        std::uint8_t *rows = pipe.chunk();
        bool ok = !decodingStopped();
        if (!ok)
            m_failure = stopped();
        if (ok && layout.planes) {
            for (int p = 0; p < planes && ok; ++p) {
                ok = strips[std::size_t(p)]->read(plane.data(), count, m_failure);
                if (ok)
                    interleave(plane.data(), p, planes, layout.planeStride, format.bits / 8, count, rows, layout.stride);
            }
        } else if (ok && !strips.empty()) {
            ok = strips.front()->read(rows, count, m_failure);
        }
        for (int i = 0; i < count && ok && strips.empty(); ++i) {
            if (TIFFReadScanline(file.tiff, rows + std::size_t(i) * layout.stride, std::uint32_t(y + i), 0) < 0 ||
                file.failed()) {
                m_failure = file.failure(("cannot decode row " + std::to_string(y + i)).c_str());
                ok = false;
            }
        }
        if (!ok) {
            pipe.finish();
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
    const DecodePolicy &policy = decodePolicy();
    // libtiff decodes a whole strip or tile at once here (of every plane, when the samples are
    // stored apart), into a buffer of its own.
    const bool tiled = TIFFIsTiled(tiff);
    const std::uint64_t unitBytes = tiled ? std::uint64_t(TIFFTileSize64(tiff)) : std::uint64_t(TIFFStripSize64(tiff));
    if (unitBytes == 0 || file.failed()) {
        m_failure = file.failure("no strip size");
        return {};
    }
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint64_t decoded = unitBytes * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
    TIFFRGBAImage picture;
    char why[1024] = {};
    // Stops at the first strip or tile that cannot be decoded, instead of leaving it blank.
    if (!TIFFRGBAImageBegin(&picture, tiff, 1, why)) {
        m_failure = file.failure(why);
        return {};
    }
    // Ended however this returns.
    const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage *)> end(&picture, TIFFRGBAImageEnd);
    picture.req_orientation = ORIENTATION_TOPLEFT;
    m_alpha = picture.alpha != 0;
    const int width = m_width, height = m_height;
    // A band covers whole strips (or rows of tiles), so none is decoded twice: a band of one strip
    // and what libtiff decodes for it beyond the policy's whole-decode bytes is refused; bands of
    // shorter strips are gathered up to the policy's strip bytes.
    std::uint32_t unit = 0;
    if (tiled)
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    const std::size_t stride = std::size_t(width) * 4;
    std::size_t rows = std::clamp<std::size_t>(unit, 1, std::size_t(height));
    if (double(rows) * double(stride) + double(decoded) > double(policy.maxWholeDecodeBytes)) {
        m_failure = {Kind::TooLarge, std::string(tiled ? "rows of tiles of " : "strips of ") + std::to_string(rows) +
                                         " rows of " + std::to_string(width) + " pixels exceed the " +
                                         std::to_string(policy.maxWholeDecodeBytes >> 20) +
                                         " MB a whole decode may take"};
        return {};
    }
    const std::size_t bandRows = std::max<std::size_t>(rows, policy.maxStripBytes / stride);
    if (rows < 64)
        rows *= (64 + rows - 1) / rows;
    rows = std::min({rows, bandRows, std::size_t(height)});
    if (unit > 0 && rows > std::size_t(unit))
        rows -= rows % unit;
    std::unique_ptr<std::uint32_t[]> band(new (std::nothrow) std::uint32_t[rows * std::size_t(width)]);
    LanczosRows filter(width, height, targetWidth, targetHeight, 0, 0, m_alpha);
    if (!band || !filter.isValid()) {
        m_failure = {Kind::NoMemory, kNoMemoryReason};
        return {};
    }
    for (int first = 0; first < height; first += int(rows)) {
        if (decodingStopped()) {
            m_failure = stopped();
            return {};
        }
        const int count = std::min(int(rows), height - first);
        picture.row_offset = first;
        picture.col_offset = 0;
        if (!TIFFRGBAImageGet(&picture, band.get(), std::uint32_t(width), std::uint32_t(count)) || file.failed()) {
            m_failure = file.failure("cannot decode the picture");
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
