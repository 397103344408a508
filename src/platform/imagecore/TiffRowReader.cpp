#include "platform/imagecore/TiffRowReader.h"

#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/LanczosFilter.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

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

// The strips of a picture read a row at a time, decoded here when they are stored uncompressed,
// LZW- or Deflate-compressed, with or without horizontal differencing: libtiff reads the whole of
// a strip's stored bytes before it decodes its first row (a hundred megabytes and more for a photo
// in one strip), where this reads them a piece at a time. Rows come out as libtiff gives them:
// samples in the machine's byte order, differences undone. Damaged or missing data stops the read
// with a reason in libtiff's words; a strip's bytes beyond its rows are not read.
class StripRows {
public:
    // Whether the strips of the picture, of `layout`, are read here (else by libtiff): the
    // compressions above with the bit order and differencing libtiff reads them with, a strip for
    // every row, and LZW not of the old kind (written before that compression was settled).
    static bool takes(TIFF *tiff, const TiffRowLayout &layout, int fd)
    {
        std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, fill = FILLORDER_MSB2LSB;
        std::uint32_t height = 0, rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fill);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        if (compression != COMPRESSION_NONE) {
            if (compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
                compression != COMPRESSION_DEFLATE)
                return false;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
            if (predictor != PREDICTOR_NONE &&
                !(predictor == PREDICTOR_HORIZONTAL && (layout.bits == 8 || layout.bits == 16)))
                return false;
        }
        if (fill != FILLORDER_MSB2LSB || rowsPerStrip == 0 || height == 0 ||
            TIFFNumberOfStrips(tiff) < (std::uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip)
            return false;
        if (compression == COMPRESSION_LZW) {
            // Old LZW starts with a zero byte then one with its lowest bit set (as libtiff tells
            // them apart); the new starts with the clear code.
            std::uint8_t head[2] = {};
            const std::uint64_t offset = TIFFGetStrileOffset(tiff, 0);
            if (offset <= std::uint64_t(INT64_MAX) && ::pread(fd, head, 2, off_t(offset)) == 2 && head[0] == 0 &&
                (head[1] & 1))
                return false;
        }
        return true;
    }

    StripRows(TIFF *tiff, const TiffRowLayout &layout, int fd)
        : m_tiff(tiff), m_fd(fd), m_stride(layout.stride), m_samples(layout.samples), m_bits(layout.bits)
    {
        std::uint16_t predictor = PREDICTOR_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &m_compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &m_rowsPerStrip);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &m_height);
        if (m_compression != COMPRESSION_NONE)
            TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
        m_differences = predictor == PREDICTOR_HORIZONTAL;
        m_swab = m_bits == 16 && TIFFIsByteSwapped(tiff);
        if (m_compression == COMPRESSION_ADOBE_DEFLATE || m_compression == COMPRESSION_DEFLATE)
            m_zlibReady = ::inflateInit(&m_zlib) == Z_OK;
    }
    ~StripRows()
    {
        if (m_zlibReady)
            ::inflateEnd(&m_zlib);
    }
    StripRows(const StripRows &) = delete;
    StripRows &operator=(const StripRows &) = delete;

    // Decodes the next `count` rows (the first rows first) into `rows`, `stride` bytes apart. On
    // failure, false with the reason in `why`.
    bool read(std::uint8_t *rows, int count, char *why, std::size_t whySize)
    {
        for (int n = 0; n < count;) {
            if (m_stripRowsLeft == 0 && !beginStrip(why, whySize))
                return false;
            const int take = int(std::min<std::uint32_t>(std::uint32_t(count - n), m_stripRowsLeft));
            std::uint8_t *out = rows + std::size_t(n) * m_stride;
            m_done = 0;
            if (!decode(out, std::size_t(take) * m_stride)) {
                const unsigned long long row = m_row + m_done / m_stride;
                const char *what = m_fault == Fault::Damaged    ? "Decoding error"
                                   : m_fault == Fault::Unreadable ? "Read error"
                                                                  : "Not enough data";
                std::snprintf(why, whySize, "%s at scanline %llu", what, row);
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
    enum class Fault { Short, Damaged, Unreadable };
    // A code's string in one word, read and written whole: the code of the string a byte shorter
    // (bits 0 to 15), its length (16 to 31), its last byte (32 to 39) and its first (40 to 47).
    static std::uint64_t lzwEntry(unsigned prefix, unsigned length, unsigned last, unsigned first)
    {
        return std::uint64_t(prefix) | std::uint64_t(length) << 16 | std::uint64_t(last) << 32 |
               std::uint64_t(first) << 40;
    }
    // A table whose first 256 codes are the bytes themselves.
    static std::uint64_t *lzwTable()
    {
        auto *table = new std::uint64_t[kCodes]();
        for (unsigned c = 0; c < 256; ++c)
            table[c] = lzwEntry(0, 1, c, c);
        return table;
    }
    static constexpr std::size_t kPieceBytes = std::size_t(256) << 10; // stored bytes read at once
    static constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258, kCodes = 4096;

    bool beginStrip(char *why, std::size_t whySize)
    {
        const std::uint32_t strip = m_row / m_rowsPerStrip;
        m_next = TIFFGetStrileOffset(m_tiff, strip);
        m_left = TIFFGetStrileByteCount(m_tiff, strip);
        if (m_left == 0 || m_next > std::uint64_t(INT64_MAX)) {
            std::snprintf(why, whySize, "Invalid strip %u", strip);
            return false;
        }
        m_stripRowsLeft = std::min(m_rowsPerStrip, m_height - strip * m_rowsPerStrip);
        m_at = m_end = 0;
        m_ended = false;
        m_bitBuffer = 0;
        m_bitCount = 0;
        m_width = 9;
        m_free = kFirstFree;
        m_old = -1;
        m_pendingAt = m_pendingEnd = 0;
        if (m_zlibReady && ::inflateReset(&m_zlib) != Z_OK)
            m_zlibReady = false;
        if ((m_compression == COMPRESSION_ADOBE_DEFLATE || m_compression == COMPRESSION_DEFLATE) && !m_zlibReady) {
            std::snprintf(why, whySize, "cannot start decompression");
            return false;
        }
        return true;
    }

    bool decode(std::uint8_t *out, std::size_t count)
    {
        switch (m_compression) {
        case COMPRESSION_NONE:
            return copy(out, count);
        case COMPRESSION_LZW:
            return lzw(out, count);
        default:
            return inflate(out, count);
        }
    }

    // Reads the next piece of the strip's stored bytes; false at their end or the file's.
    bool more()
    {
        if (m_left == 0) {
            m_fault = Fault::Short;
            return false;
        }
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kPieceBytes, m_left));
        ssize_t got;
        do
            got = ::pread(m_fd, m_piece.get(), want, off_t(m_next));
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            m_fault = got < 0 ? Fault::Unreadable : Fault::Short;
            return false;
        }
        m_next += std::uint64_t(got);
        m_left -= std::uint64_t(got);
        m_at = 0;
        m_end = std::size_t(got);
        return true;
    }

    bool copy(std::uint8_t *out, std::size_t count)
    {
        while (m_done < count) {
            if (m_at == m_end && !more())
                return false;
            const std::size_t n = std::min(count - m_done, m_end - m_at);
            std::memcpy(out + m_done, m_piece.get() + m_at, n);
            m_at += n;
            m_done += n;
        }
        return true;
    }

    bool inflate(std::uint8_t *out, std::size_t count)
    {
        while (m_done < count) {
            if (m_ended) {
                m_fault = Fault::Short;
                return false;
            }
            if (m_at == m_end && !more())
                return false;
            m_zlib.next_in = m_piece.get() + m_at;
            m_zlib.avail_in = uInt(m_end - m_at);
            m_zlib.next_out = out + m_done;
            m_zlib.avail_out = uInt(std::min<std::size_t>(count - m_done, std::size_t(1) << 30));
            const int result = ::inflate(&m_zlib, Z_NO_FLUSH);
            m_done = std::size_t(m_zlib.next_out - out);
            m_at = m_end - m_zlib.avail_in;
            m_ended = result == Z_STREAM_END;
            // No progress for want of input is met by the next piece; anything else is damage.
            if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && m_at == m_end)) {
                m_fault = Fault::Damaged;
                return false;
            }
        }
        return true;
    }

    // LZW as TIFF writes it: codes of 9 to 12 bits, most significant bit first, one bit wider
    // once the next free code would need it (a code early), the table cleared by code 256, the
    // strip ended by code 257. A string that does not fit in `out` is kept for the next call. The
    // state is worked on in locals (the bytes written could alias the members).
    bool lzw(std::uint8_t *out, std::size_t count)
    {
        std::size_t done = std::min(count, m_pendingEnd - m_pendingAt);
        std::memcpy(out, m_pending + m_pendingAt, done);
        m_pendingAt += done;
        if (m_ended && done < count) {
            m_done = done;
            m_fault = Fault::Short;
            return false;
        }
        std::uint64_t *const table = m_table.get();
        const std::uint8_t *piece = m_piece.get();
        std::size_t at = m_at, end = m_end;
        std::uint64_t bits = m_bitBuffer;
        int have = m_bitCount, width = m_width;
        unsigned next = m_free, mask = (1u << width) - 1;
        // The next free code at which codes widen (none once they have 12 bits).
        unsigned widen = width < 12 ? mask : kCodes + 1;
        int old = m_old;
        // The previous string's length and first byte (kept apart, as plain numbers, so that the
        // compiler keeps them in registers).
        unsigned beforeLength = old >= 0 ? unsigned(table[old] >> 16) & 0xffff : 0;
        unsigned beforeFirst = old >= 0 ? unsigned(table[old] >> 40) & 0xff : 0;
        bool ok = true;
        auto read = [&](unsigned &value) {
            if (have < width) {
                if (end - at >= 8) {
                    // Seven bytes at most, so that no shift reaches 64.
                    std::uint64_t word;
                    std::memcpy(&word, piece + at, 8);
                    word = __builtin_bswap64(word);
                    const int take = (63 - have) >> 3;
                    bits = bits << (8 * take) | word >> (64 - 8 * take);
                    at += std::size_t(take);
                    have += 8 * take;
                } else {
                    while (have < width) {
                        if (at == end) {
                            if (!more())
                                return false;
                            at = m_at;
                            end = m_end;
                        }
                        for (; have <= 56 && at < end; have += 8)
                            bits = bits << 8 | piece[at++];
                    }
                }
            }
            have -= width;
            value = unsigned(bits >> have) & mask;
            return true;
        };
        while (done < count) {
            unsigned value;
            if (!read(value)) {
                ok = false;
                break;
            }
            if (old < 0 || (value & ~1u) == kClear) {
                if (value == kEnd) {
                    m_ended = true;
                    m_fault = Fault::Short;
                    ok = false;
                    break;
                }
                if (value == kClear) {
                    width = 9;
                    mask = widen = (1u << width) - 1;
                    next = kFirstFree;
                    old = -1;
                    continue;
                }
                // The first code of a strip or after a clear: a byte.
                if (value > 255) {
                    m_fault = Fault::Damaged;
                    ok = false;
                    break;
                }
                out[done++] = std::uint8_t(value);
                old = int(value);
                beforeLength = 1;
                beforeFirst = value;
                continue;
            }
            unsigned length, last, first, prefix;
            if (value < next) {
                const std::uint64_t entry = table[value];
                prefix = unsigned(entry) & 0xffff;
                length = unsigned(entry >> 16) & 0xffff;
                last = unsigned(entry >> 32) & 0xff;
                first = unsigned(entry >> 40) & 0xff;
            } else if (value == next) {
                // A code not in the table yet: the previous string and its first byte again.
                length = beforeLength + 1;
                last = first = beforeFirst;
                prefix = unsigned(old);
            } else {
                m_fault = Fault::Damaged;
                ok = false;
                break;
            }
            if (next < kCodes) {
                // The previous string and the first byte of this one.
                table[next] = lzwEntry(unsigned(old), beforeLength + 1, first, beforeFirst);
                if (++next >= widen) {
                    ++width;
                    mask = (1u << width) - 1;
                    widen = width < 12 ? mask : kCodes + 1;
                }
            }
            old = int(value);
            beforeLength = length;
            beforeFirst = first;
            if (length == 1) {
                out[done++] = std::uint8_t(last);
                continue;
            }
            const std::size_t size = length;
            std::uint8_t *to = size <= count - done ? out + done : m_pending;
            std::size_t i = size;
            to[--i] = std::uint8_t(last);
            for (unsigned c = prefix; i > 0; c = unsigned(table[c]) & 0xffff)
                to[--i] = std::uint8_t(table[c] >> 32);
            if (to == m_pending) {
                m_pendingAt = count - done;
                m_pendingEnd = size;
                std::memcpy(out + done, m_pending, m_pendingAt);
                done = count;
            } else {
                done += size;
            }
        }
        m_done = done;
        m_at = at;
        m_end = end;
        m_bitBuffer = bits;
        m_bitCount = have;
        m_width = width;
        m_free = next;
        m_old = old;
        return ok;
    }

    // A decoded row as libtiff gives it: 16-bit samples in the machine's byte order, horizontal
    // differences (each sample stored as the difference from the one a pixel before) undone.
    void finishRow(std::uint8_t *row) const
    {
        if (m_swab)
            TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t *>(row), tmsize_t(m_stride / 2));
        if (!m_differences)
            return;
        const std::size_t step = std::size_t(m_samples);
        if (m_bits == 8) {
            for (std::size_t i = step; i < m_stride; ++i)
                row[i] = std::uint8_t(row[i] + row[i - step]);
            return;
        }
        auto *samples = reinterpret_cast<std::uint16_t *>(row);
        for (std::size_t i = step; i < m_stride / 2; ++i)
            samples[i] = std::uint16_t(samples[i] + samples[i - step]);
    }

    TIFF *m_tiff;
    int m_fd;
    std::size_t m_stride;
    int m_samples, m_bits;
    std::uint16_t m_compression = COMPRESSION_NONE;
    std::uint32_t m_rowsPerStrip = 0, m_height = 0;
    bool m_differences = false, m_swab = false;
    std::uint32_t m_row = 0;            // the next row to decode
    std::uint32_t m_stripRowsLeft = 0;  // rows of the strip begun not decoded yet
    std::uint64_t m_next = 0, m_left = 0; // where the strip's next stored bytes are, how many are left
    std::unique_ptr<std::uint8_t[]> m_piece{new std::uint8_t[kPieceBytes]};
    std::size_t m_at = 0, m_end = 0;    // the bytes of the piece not decoded yet
    std::size_t m_done = 0;             // bytes decoded by the call of decode() under way
    bool m_ended = false;               // the strip's compressed data has ended
    Fault m_fault = Fault::Short;
    z_stream m_zlib{};
    bool m_zlibReady = false;
    // LZW: the bits read ahead, the code width, the table, the next free and the previous code,
    // a string's bytes left over.
    std::uint64_t m_bitBuffer = 0;
    int m_bitCount = 0;
    int m_width = 9;
    unsigned m_free = kFirstFree;
    int m_old = -1;
    std::unique_ptr<std::uint64_t[]> m_table{lzwTable()};
    std::uint8_t m_pending[kCodes] = {};
    std::size_t m_pendingAt = 0, m_pendingEnd = 0;
};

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
    // Strips of the common compressions are read here a piece at a time, others by libtiff, whose
    // messages are looked at after every chunk of rows.
    std::unique_ptr<StripRows> strips;
    if (StripRows::takes(file.tiff, layout, m_fd) && !file.failed())
        strips = std::make_unique<StripRows>(file.tiff, layout, m_fd);
    LanczosRowPipe pipe(filter, width, layout.stride, threads > 1,
                        [&layout, width](const std::uint8_t *row, std::uint8_t *pixels) {
                            toFilterRow(layout, row, pixels, width);
                        });
    for (int y = 0; y < m_height; y += pipe.chunkRows()) {
        const int count = std::min(pipe.chunkRows(), m_height - y);
        std::uint8_t *rows = pipe.chunk();
        if (strips) {
            char why[sizeof file.message] = {};
            if (!strips->read(rows, count, why, sizeof why) && !file.failed())
                std::snprintf(file.message, sizeof file.message, "%s", why);
        }
        for (int i = 0; i < count && !strips && !file.failed(); ++i) {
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
