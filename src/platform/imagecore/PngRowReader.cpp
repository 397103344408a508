#include "platform/imagecore/PngRowReader.h"

#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/FileRead.h"
#include "platform/imagecore/FilterRows.h"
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
    bool alpha = false;            // the last sample is alpha (or a value of the table is transparent)
    RowFormat format;              // of a decoded row
    std::size_t stride = 0;        // bytes of a decoded row
    int passes = 1;
    char message[160] = {};        // libpng's reason for the failure
    DecodeFailure::Kind kind = DecodeFailure::Kind::Unreadable; // of the failure libpng met
    std::string refusal;           // the decode policy's reason to refuse the header's size
    std::vector<std::uint8_t> profile; // the colour profile of the iCCP chunk
    std::string profileIgnored;    // libpng's reason to drop that chunk
    PixelColours colours = PixelColours::Rgb;

    // Sets up libpng, reads up to the first pixel row and chooses the transformations that give
    // 8-bit samples (transparent colours expanded), or, for a palette or grey picture of fewer
    // than 8 bits, none: its values are looked up in the format's table. The rest of the way to the
    // filter's B, G, R, A pixels is taken by toFilterRow, away from the decoding thread. False, with
    // `message` or `refusal`, for a file libpng refuses or a size the policy refuses.
    bool start();
    // Why start() or a read failed: the kind and the reason, as the log and the user are told it.
    DecodeFailure failure() const
    {
        if (!refusal.empty())
            return {DecodeFailure::Kind::TooLarge, refusal};
        if (kind != DecodeFailure::Kind::Unreadable)
            return {kind, message};
        return {kind, std::string("the PNG data is damaged (") + message + ")"};
    }

    static void onError(png_structp png, png_const_charp text)
    {
        auto *d = static_cast<Decoder *>(png_get_error_ptr(png));
        std::snprintf(d->message, sizeof d->message, "%s", text ? text : "unknown error");
        png_longjmp(png, 1);
    }
    // A profile libpng drops (damaged, of other colours than the picture's) is told by its warning.
    static void onWarning(png_structp png, png_const_charp text)
    {
        auto *d = static_cast<Decoder *>(png_get_error_ptr(png));
        if (text && std::strncmp(text, "iCCP", 4) == 0 && d->profileIgnored.empty())
            d->profileIgnored = std::string("the colour profile is damaged (") + text + ")";
    }
    // A failed read is an I/O error, a read at the file's end a file cut short.
    static void onRead(png_structp png, png_bytep out, png_size_t length)
    {
        auto *d = static_cast<Decoder *>(png_get_io_ptr(png));
        while (length > 0) {
            if (d->at == d->have) {
                const FileRead got = readFileAt(d->fd, d->buffer.data(), d->buffer.size(), std::uint64_t(d->offset));
                if (got.bytes == 0) {
                    d->kind = got.error ? DecodeFailure::Kind::ReadError : DecodeFailure::Kind::Truncated;
                    png_error(png, got.error ? readErrorReason() : kTruncatedReason);
                }
                d->offset += off_t(got.bytes);
                d->at = 0;
                d->have = got.bytes;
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
    // Chunks the pixels do not need (text, colour profiles, EXIF data, unknown ones: all but the
    // header, the palette, the transparency, the data and the end) are skipped as they are read,
    // whatever their size, never held.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // But the colour profile, within the policy's chunk bytes as any chunk libpng keeps.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, reinterpret_cast<png_const_bytep>("iCCP"), 1);
    // Every chunk's CRC is checked; the compressed stream's own checksum over the same bytes is
    // not, which saves a twentieth of the time.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // What the file asks for is bounded by the policy before libpng reads it: no chunk libpng
    // keeps may exceed the policy's chunk bytes. A skipped chunk longer than that is only
    // warned about (a benign error), so that it is skipped rather than refused.
    const DecodePolicy &policy = decodePolicy();
    // The sides are judged by the policy once the header is read (sizeRefusal gives the reason):
    // libpng's own limits would only call such a header damaged.
    png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
    png_set_chunk_malloc_max(png, policy.maxChunkBytes);
    png_set_chunk_cache_max(png, kMostCachedChunks);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || height > 0x7fffffffu)
        png_error(png, "the picture has no valid size");
    refusal = sizeRefusal(width, height);
    if (!refusal.empty())
        return false;
    interlaced = interlace != PNG_INTERLACE_NONE;
    png_charp profileName = nullptr;
    int profileCompression = 0;
    png_bytep profileData = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(png, info, &profileName, &profileCompression, &profileData, &profileBytes) && profileData)
        profile.assign(profileData, profileData + profileBytes);
    colours = (colorType & PNG_COLOR_MASK_COLOR) ? PixelColours::Rgb : PixelColours::Grey;
    const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    const bool trns = png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) != 0;
    const bool indexed = palette || (colorType == PNG_COLOR_TYPE_GRAY && depth < 8);
    if (indexed) {
        // The values as stored, a table from each to its pixel (opaque black past the palette).
        png_colorp colours = nullptr;
        int count = 0;
        if (palette && !png_get_PLTE(png, info, &colours, &count))
            png_error(png, "the palette is missing");
        useGreyTable(format, depth, false);
        if (palette) {
            for (int v = 0; v < 256; ++v) {
                const unsigned a = trns && v < transCount ? transAlpha[v] : 255;
                format.table[v] = v < count ? filterPixel(colours[v].red, colours[v].green, colours[v].blue, a)
                                            : filterPixel(0, 0, 0);
                alpha = alpha || a != 255;
            }
        } else if (trns && transColour && transColour->gray < 256) {
            format.table[transColour->gray] = filterPixel(0, 0, 0, 0);
            alpha = true;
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
    const int channels = png_get_channels(png, info);
    stride = png_get_rowbytes(png, info);
    if (!indexed) {
        format.colour = channels <= 2 ? RowFormat::Colour::Grey : RowFormat::Colour::Rgb;
        format.bits = 8;
        format.samples = channels;
        format.alpha = channels == 2 || channels == 4;
    }
    const bool expected = indexed ? channels == 1 && stride == (std::size_t(width) * std::size_t(depth) + 7) / 8
                                  : png_get_bit_depth(png, info) == 8 && channels >= 1 && channels <= 4 &&
                                        stride == std::size_t(width) * std::size_t(channels);
    if (!expected)
        png_error(png, "unsupported pixel layout");
    return true;
}

namespace {

// The rows of a file that is not interlaced, handed on a chunk at a time as they are decoded.
// False when libpng fails or every decode is asked to stop (`stopped`).
bool readRows(png_structp png, int height, std::size_t stride, LanczosRowPipe &pipe, bool &stopped)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int y = 0; y < height; y += pipe.chunkRows()) {
        if (decodingStopped()) {
            stopped = true;
            return false;
        }
        const int count = std::min(pipe.chunkRows(), height - y);
        png_bytep rows = pipe.chunk();
        for (int i = 0; i < count; ++i)
            png_read_row(png, rows + std::size_t(i) * stride, nullptr);
        pipe.submit(count);
    }
    return true;
}

// The rows first..end-1 of an interlaced file, complete after every pass over the file: the rows
// outside the band are decoded and dropped. The last pass stops past the band. False as
// readRows is.
bool readBand(png_structp png, int height, int passes, int first, int end, png_bytep band, std::size_t stride,
              bool &stopped)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        const int stop = pass == passes - 1 ? end : height;
        for (int y = 0; y < stop; ++y) {
            if (y % 64 == 0 && decodingStopped()) {
                stopped = true;
                return false;
            }
            png_read_row(png, y >= first && y < end ? band + std::size_t(y - first) * stride : nullptr, nullptr);
        }
    }
    return true;
}

DecodeFailure stoppedFailure() { return {DecodeFailure::Kind::Stopped, "the program is ending"}; }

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
        m_failure = header.failure();
        return;
    }
    m_interlaced = header.interlaced;
    m_alpha = header.alpha;
    m_colourIgnored = header.profileIgnored;
    if (!header.profile.empty())
        useProfile(header.profile.data(), header.profile.size(), header.colours);
}

PngRowReader::~PngRowReader() = default;

bool PngRowReader::isPng(int fd)
{
    png_byte head[8] = {};
    return readFileAt(fd, head, sizeof head, 0).bytes == sizeof head && png_sig_cmp(head, 0, sizeof head) == 0;
}

Picture32 PngRowReader::read(int targetWidth, int targetHeight, int threads)
{
    if (!hasSize() || m_failure.failed() || targetWidth <= 0 || targetHeight <= 0)
        return {};
    if (decodingStopped()) {
        m_failure = stoppedFailure();
        return {};
    }
    auto decoder = std::make_unique<Decoder>(m_fd);
    if (!decoder->start()) {
        m_failure = decoder->failure();
        return {};
    }
    const int width = m_width, height = m_height;
    const std::size_t stride = decoder->stride;
    const std::size_t most = decodePolicy().maxBandBytes;
    // An interlaced picture is decoded once per band: one whose rows take more than kMostBands of
    // the policy's band bytes is refused rather than decoded many times over.
    if (decoder->interlaced && double(stride) * height > double(kMostBands) * double(most)) {
        m_failure.kind = DecodeFailure::Kind::TooLarge;
        m_failure.reason = "an interlaced picture of " + std::to_string(width) + "x" + std::to_string(height) +
                  " would be decoded more than " + std::to_string(kMostBands) + " times";
        return {};
    }
    m_alpha = decoder->alpha;
    LanczosRows rows(width, height, targetWidth, targetHeight, 0, 0, decoder->alpha);
    if (!rows.isValid()) {
        m_failure = {DecodeFailure::Kind::NoMemory, kNoMemoryReason};
        return {};
    }
    const RowFormat *format = &decoder->format;
    LanczosRowPipe pipe(rows, width, stride, threads > 1 && !decoder->interlaced,
                        [width, format](const std::uint8_t *row, std::uint8_t *pixels) {
                            toFilterRow(*format, row, pixels, width);
                        });
    if (!decoder->interlaced) {
        bool stopped = false;
        const bool read = readRows(decoder->png, height, stride, pipe, stopped);
        pipe.finish();
        if (!read) {
            m_failure = stopped ? stoppedFailure() : decoder->failure();
            return {};
        }
        return rows.result();
    }
    const std::size_t bandBytes = std::min(m_bandBytes, most);
    const int bandRows = int(std::clamp<std::size_t>(bandBytes / stride, 1, std::size_t(height)));
    std::unique_ptr<png_byte[]> band(new (std::nothrow) png_byte[std::size_t(bandRows) * stride]);
    if (!band) {
        m_failure = {DecodeFailure::Kind::NoMemory, kNoMemoryReason};
        return {};
    }
    // The format the pipe converts with stays with the first decoder; later ones make the same.
    std::unique_ptr<Decoder> first = std::move(decoder);
    Decoder *current = first.get();
    for (int top = 0; top < height; top += bandRows) {
        const int end = std::min(height, top + bandRows);
        if (top > 0) {
            decoder = std::make_unique<Decoder>(m_fd);
            current = decoder.get();
            if (!current->start()) {
                m_failure = current->failure();
                return {};
            }
        }
        bool stopped = false;
        if (!readBand(current->png, height, current->passes, top, end, band.get(), stride, stopped)) {
            m_failure = stopped ? stoppedFailure() : current->failure();
            return {};
        }
        pipe.filter(band.get(), end - top);
    }
    return rows.result();
}

} // namespace vistrel
