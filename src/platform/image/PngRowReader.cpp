#include "platform/image/PngRowReader.h"

#include "platform/image/LanczosFilter.h"
#include "platform/image/LargeImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <png.h>
#include <unistd.h>

namespace vistrel {

// One pass of libpng over the file, from the signature to the transformed rows. Its error handler
// jumps back to the setjmp of the function that called libpng, which then only returns failure:
// nothing it changed after setjmp is used after the jump.
struct PngRowReader::Decoder {
    explicit Decoder(int fd) : fd(fd), buffer(kBufferBytes) {}
    ~Decoder() { png_destroy_read_struct(&png, &info, nullptr); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    static constexpr std::size_t kBufferBytes = 64 * 1024;

    png_structp png = nullptr;
    png_infop info = nullptr;
    int fd;
    off_t offset = 0;              // of the buffer's end in the file
    std::vector<png_byte> buffer;  // read ahead of libpng
    std::size_t at = 0, have = 0;  // libpng's next byte and the end of the buffered bytes
    QSize size;
    bool interlaced = false;
    int channels = 4;              // samples a decoded pixel: grey, grey + alpha, RGB or RGBA, 8 bits each
    bool alpha = false;            // the last sample is alpha
    int passes = 1;
    char message[160] = {};        // libpng's reason for the failure

    // Sets up libpng, reads up to the first pixel row and chooses the transformations that give
    // 8-bit samples (palettes and transparent colours expanded). The rest of the way to the
    // filter's B, G, R, A pixels is taken by toFilterRow, away from the decoding thread. False,
    // with `message`, for a file libpng refuses.
    bool start();

    static void onError(png_structp png, png_const_charp text)
    {
        auto *d = static_cast<Decoder *>(png_get_error_ptr(png));
        std::snprintf(d->message, sizeof d->message, "%s", text ? text : "unknown error");
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp png, png_bytep out, png_size_t length)
    {
        auto *d = static_cast<Decoder *>(png_get_io_ptr(png));
        while (length > 0) {
            if (d->at == d->have) {
                const ssize_t got = ::pread(d->fd, d->buffer.data(), d->buffer.size(), d->offset);
                if (got <= 0)
                    png_error(png, got < 0 ? "the file cannot be read" : "the file is truncated");
                d->offset += got;
                d->at = 0;
                d->have = std::size_t(got);
            }
            const std::size_t n = std::min(length, d->have - d->at);
            std::memcpy(out, d->buffer.data() + d->at, n);
            d->at += n;
            out += n;
            length -= n;
        }
    }
};

bool PngRowReader::Decoder::start()
{
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
    if (png)
        info = png_create_info_struct(png);
    if (!png || !info) {
        std::snprintf(message, sizeof message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, this, onRead);
    // Chunks the pixels do not need are skipped unread into memory.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Every chunk's CRC is checked; the compressed stream's own checksum over the same bytes is
    // not, which saves a twentieth of the time.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || height > 0x7fffffffu)
        png_error(png, "the picture has no valid size");
    size = QSize(int(width), int(height));
    interlaced = interlace != PNG_INTERLACE_NONE;
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    if (depth == 16)
        png_set_scale_16(png); // rounded, as Qt turns 16-bit pixels into 8-bit ones
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) != 8 || channels < 1 || channels > 4 ||
        png_get_rowbytes(png, info) != std::size_t(width) * std::size_t(channels))
        png_error(png, "unsupported pixel layout");
    return true;
}

namespace {

// A decoded row of `channels` 8-bit samples a pixel as the filter's B, G, R, A pixels, alpha
// premultiplied into the colours (255 without alpha).
void toFilterRow(const png_byte *in, png_bytep out, int width, int channels)
{
    auto times = [](unsigned c, unsigned a) { return png_byte((c * a + 127) / 255); };
    for (int x = 0; x < width; ++x, out += 4) {
        switch (channels) {
        case 1:
            out[0] = out[1] = out[2] = in[0];
            out[3] = 255;
            in += 1;
            break;
        case 2:
            out[0] = out[1] = out[2] = times(in[0], in[1]);
            out[3] = in[1];
            in += 2;
            break;
        case 3:
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
            in += 3;
            break;
        default:
            out[0] = times(in[2], in[3]);
            out[1] = times(in[1], in[3]);
            out[2] = times(in[0], in[3]);
            out[3] = in[3];
            in += 4;
            break;
        }
    }
}

// The rows of a file that is not interlaced, handed on a chunk at a time as they are decoded.
bool readRows(png_structp png, int height, std::size_t stride, LanczosRowPipe &pipe)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int y = 0; y < height; y += pipe.chunkRows()) {
        const int count = std::min(pipe.chunkRows(), height - y);
        png_bytep rows = pipe.chunk();
        for (int i = 0; i < count; ++i)
            png_read_row(png, rows + std::size_t(i) * stride, nullptr);
        pipe.submit(count);
    }
    return true;
}

// The rows first..end-1 of an interlaced file, complete after every pass over the file: the rows
// outside the band are decoded and dropped. The last pass stops past the band.
bool readBand(png_structp png, int height, int passes, int first, int end, png_bytep band, std::size_t stride)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        const int stop = pass == passes - 1 ? end : height;
        for (int y = 0; y < stop; ++y)
            png_read_row(png, y >= first && y < end ? band + std::size_t(y - first) * stride : nullptr, nullptr);
    }
    return true;
}

} // namespace

PngRowReader::PngRowReader(int fd, std::size_t bandBytes) : m_fd(fd), m_bandBytes(bandBytes)
{
    Decoder header(fd);
    if (!header.start()) {
        m_error = QString("the PNG data is damaged (%1)").arg(QString::fromUtf8(header.message));
        return;
    }
    m_size = header.size;
    m_interlaced = header.interlaced;
}

PngRowReader::~PngRowReader() = default;

bool PngRowReader::isPng(int fd)
{
    png_byte head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && png_sig_cmp(head, 0, sizeof head) == 0;
}

QImage PngRowReader::read(QSize target, int threads)
{
    if (!m_size.isValid() || target.isEmpty())
        return {};
    auto fail = [this](const char *why) {
        m_error = QString("the PNG data is damaged (%1)").arg(QString::fromUtf8(why));
        return QImage();
    };
    auto decoder = std::make_unique<Decoder>(m_fd);
    if (!decoder->start())
        return fail(decoder->message);
    const int width = m_size.width(), height = m_size.height();
    const std::size_t stride = std::size_t(width) * std::size_t(decoder->channels);
    const QImage::Format format = decoder->alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    LanczosRows rows(width, height, target.width(), target.height(), 0, 0, decoder->alpha);
    if (!rows.isValid()) {
        m_error = "out of memory";
        return {};
    }
    const int channels = decoder->channels;
    LanczosRowPipe pipe(rows, width, stride, threads > 1 && !decoder->interlaced,
                        [width, channels](const uchar *row, uchar *pixels) {
                            toFilterRow(row, pixels, width, channels);
                        });
    if (!decoder->interlaced) {
        const bool read = readRows(decoder->png, height, stride, pipe);
        pipe.finish();
        if (!read)
            return fail(decoder->message);
        return toQImage(rows.result(), format);
    }
    const int bandRows = int(std::clamp<std::size_t>(m_bandBytes / stride, 1, std::size_t(height)));
    std::unique_ptr<png_byte[]> band(new (std::nothrow) png_byte[std::size_t(bandRows) * stride]);
    if (!band) {
        m_error = "out of memory";
        return {};
    }
    for (int first = 0; first < height; first += bandRows) {
        const int end = std::min(height, first + bandRows);
        if (first > 0) {
            decoder = std::make_unique<Decoder>(m_fd);
            if (!decoder->start())
                return fail(decoder->message);
        }
        if (!readBand(decoder->png, height, decoder->passes, first, end, band.get(), stride))
            return fail(decoder->message);
        pipe.filter(band.get(), end - first);
    }
    return toQImage(rows.result(), format);
}

} // namespace vistrel
