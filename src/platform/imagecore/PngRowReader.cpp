#include "platform/imagecore/PngRowReader.h"

#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/LanczosFilter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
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
    // The ancillary chunks (text, suggested palettes, unknown ones) libpng keeps at most: the
    // decode policy bounds the bytes of one chunk, not their count.
    static constexpr png_uint_32 kMostCachedChunks = 128;

    png_structp png = nullptr;
    png_infop info = nullptr;
    int fd;
    off_t offset = 0;              // of the buffer's end in the file
    std::vector<png_byte> buffer;  // read ahead of libpng
    std::size_t at = 0, have = 0;  // libpng's next byte and the end of the buffered bytes
    png_uint_32 width = 0, height = 0;
    bool interlaced = false;
    int channels = 4;              // samples a decoded pixel: grey, grey + alpha, RGB or RGBA, 8 bits each
    bool alpha = false;            // the last sample is alpha (or a value of the table is transparent)
    int indexBits = 0;             // a palette or grey picture of fewer than 8 bits: bits a pixel, else 0
    std::uint32_t table[256] = {}; // with indexBits: the filter's B, G, R, A bytes of each value
    std::size_t stride = 0;        // bytes of a decoded row
    int passes = 1;
    char message[160] = {};        // libpng's reason for the failure
    std::string refusal;           // the decode policy's reason to refuse the header's size

    // Sets up libpng, reads up to the first pixel row and chooses the transformations that give
    // 8-bit samples (transparent colours expanded), or, for a palette or grey picture of fewer
    // than 8 bits, none: its values are looked up in `table`. The rest of the way to the filter's
    // B, G, R, A pixels is taken by toFilterRow, away from the decoding thread. False, with
    // `message` or `refusal`, for a file libpng refuses or a size the policy refuses.
    bool start();
    // Why start() or a read failed, as the log and the user are told it.
    std::string reason() const
    {
        return refusal.empty() ? std::string("the PNG data is damaged (") + message + ")" : refusal;
    }

    static void onError(png_structp png, png_const_charp text)
    {
        auto *d = static_cast<Decoder *>(png_get_error_ptr(png));
        std::snprintf(d->message, sizeof d->message, "%s", text ? text : "unknown error");
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    // libpng allocates a chunk's declared length (and clears it) before it reads the chunk: no
    // allocation may exceed the policy's chunk bytes, which also hold the longest row libpng keeps
    // (the longest side at 8 bytes a pixel).
    static png_voidp onAllocate(png_structp, png_alloc_size_t size)
    {
        return size <= decodePolicy().maxChunkBytes ? std::malloc(size) : nullptr;
    }
    static void onFree(png_structp, png_voidp memory) { std::free(memory); }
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
    png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, onError, onWarning, nullptr, onAllocate, onFree);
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
    // What the file asks for is bounded by the policy before libpng reads it: a chunk declaring
    // gigabytes is refused at its length, not allocated.
    const DecodePolicy &policy = decodePolicy();
    // The sides are judged by the policy once the header is read (sizeRefusal gives the reason):
    // libpng's own limits would only call such a header damaged.
    png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
    png_set_chunk_malloc_max(png, policy.maxChunkBytes);
    png_set_chunk_cache_max(png, kMostCachedChunks);
    png_read_info(png, info);
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || height > 0x7fffffffu)
        png_error(png, "the picture has no valid size");
    refusal = sizeRefusal(width, height);
    if (!refusal.empty())
        return false;
    interlaced = interlace != PNG_INTERLACE_NONE;
    const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    const bool trns = png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) != 0;
    if (palette || (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)) {
        // The values as stored, a table from each to its pixel (opaque black past the palette).
        indexBits = depth;
        auto times = [](unsigned c, unsigned a) { return std::uint8_t((c * a + 127) / 255); };
        png_colorp colours = nullptr;
        int count = 0;
        if (palette && !png_get_PLTE(png, info, &colours, &count))
            png_error(png, "the palette is missing");
        const int values = palette ? std::min(count, 256) : 1 << depth;
        for (int v = 0; v < 256; ++v) {
            std::uint8_t r = 0, g = 0, b = 0, a = 255;
            if (v < values && palette) {
                r = colours[v].red;
                g = colours[v].green;
                b = colours[v].blue;
                a = trns && v < transCount ? transAlpha[v] : 255;
            } else if (v < values) {
                r = g = b = std::uint8_t(v * 255 / (values - 1));
                a = trns && transColour && transColour->gray == v ? 0 : 255;
            }
            alpha = alpha || a != 255;
            const std::uint8_t pixel[4] = {times(b, a), times(g, a), times(r, a), a};
            std::memcpy(&table[v], pixel, 4);
        }
    } else {
        alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
        if (trns) {
            png_set_tRNS_to_alpha(png);
            alpha = true;
        }
        if (depth == 16)
            png_set_scale_16(png); // rounded, as Qt turns 16-bit pixels into 8-bit ones
    }
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    stride = png_get_rowbytes(png, info);
    const bool expected = indexBits ? channels == 1 && stride == (std::size_t(width) * std::size_t(indexBits) + 7) / 8
                                    : png_get_bit_depth(png, info) == 8 && channels >= 1 && channels <= 4 &&
                                          stride == std::size_t(width) * std::size_t(channels);
    if (!expected)
        png_error(png, "unsupported pixel layout");
    return true;
}

namespace {

// A decoded row of `channels` 8-bit samples a pixel (or of `indexBits` values looked up in
// `table`) as the filter's B, G, R, A pixels, alpha premultiplied into the colours (255 without
// alpha).
void toFilterRow(const png_byte *in, png_bytep out, int width, int channels, int indexBits,
                 const std::uint32_t *table)
{
    if (indexBits) {
        const unsigned mask = (1u << indexBits) - 1;
        for (int x = 0; x < width; ++x, out += 4) {
            const std::size_t bit = std::size_t(x) * std::size_t(indexBits);
            const unsigned value = indexBits == 8 ? in[x] : (in[bit / 8] >> (8 - indexBits - int(bit % 8))) & mask;
            std::memcpy(out, &table[value], 4);
        }
        return;
    }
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

PngRowReader::PngRowReader(int fd, std::size_t bandBytes)
    : m_fd(fd), m_bandBytes(bandBytes ? bandBytes : decodePolicy().maxBandBytes)
{
    Decoder header(fd);
    const bool started = header.start();
    if (header.width > 0 && header.height > 0 && (started || !header.refusal.empty())) {
        m_width = int(header.width);
        m_height = int(header.height);
    }
    if (!started) {
        m_error = header.reason();
        return;
    }
    m_interlaced = header.interlaced;
    m_alpha = header.alpha;
}

PngRowReader::~PngRowReader() = default;

bool PngRowReader::isPng(int fd)
{
    png_byte head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && png_sig_cmp(head, 0, sizeof head) == 0;
}

Picture32 PngRowReader::read(int targetWidth, int targetHeight, int threads)
{
    if (!hasSize() || !m_error.empty() || targetWidth <= 0 || targetHeight <= 0)
        return {};
    auto decoder = std::make_unique<Decoder>(m_fd);
    if (!decoder->start()) {
        m_error = decoder->reason();
        return {};
    }
    const int width = m_width, height = m_height;
    const std::size_t stride = decoder->stride;
    const std::size_t most = decodePolicy().maxBandBytes;
    // An interlaced picture is decoded once per band: one whose rows take more than kMostBands of
    // the policy's band bytes is refused rather than decoded many times over.
    if (decoder->interlaced && double(stride) * height > double(kMostBands) * double(most)) {
        m_error = "an interlaced picture of " + std::to_string(width) + "x" + std::to_string(height) +
                  " would be decoded more than " + std::to_string(kMostBands) + " times";
        return {};
    }
    m_alpha = decoder->alpha;
    LanczosRows rows(width, height, targetWidth, targetHeight, 0, 0, decoder->alpha);
    if (!rows.isValid()) {
        m_error = "out of memory";
        return {};
    }
    const int channels = decoder->channels, indexBits = decoder->indexBits;
    const std::uint32_t *table = decoder->table;
    LanczosRowPipe pipe(rows, width, stride, threads > 1 && !decoder->interlaced,
                        [width, channels, indexBits, table](const std::uint8_t *row, std::uint8_t *pixels) {
                            toFilterRow(row, pixels, width, channels, indexBits, table);
                        });
    if (!decoder->interlaced) {
        const bool read = readRows(decoder->png, height, stride, pipe);
        pipe.finish();
        if (!read) {
            m_error = decoder->reason();
            return {};
        }
        return rows.result();
    }
    const std::size_t bandBytes = std::min(m_bandBytes, most);
    const int bandRows = int(std::clamp<std::size_t>(bandBytes / stride, 1, std::size_t(height)));
    std::unique_ptr<png_byte[]> band(new (std::nothrow) png_byte[std::size_t(bandRows) * stride]);
    if (!band) {
        m_error = "out of memory";
        return {};
    }
    // The table the pipe looks values up in stays with the first decoder; later ones make the same.
    std::unique_ptr<Decoder> first = std::move(decoder);
    Decoder *current = first.get();
    for (int top = 0; top < height; top += bandRows) {
        const int end = std::min(height, top + bandRows);
        if (top > 0) {
            decoder = std::make_unique<Decoder>(m_fd);
            current = decoder.get();
            if (!current->start()) {
                m_error = current->reason();
                return {};
            }
        }
        if (!readBand(current->png, height, current->passes, top, end, band.get(), stride)) {
            m_error = current->reason();
            return {};
        }
        pipe.filter(band.get(), end - top);
    }
    return rows.result();
}

} // namespace vistrel
