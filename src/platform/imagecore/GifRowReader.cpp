/*
 * Decodes the first frame of a GIF file a row at a time into the Lanczos filter. The constructor
 * reads the header, the global colour table and the blocks before the first frame through a
 * Source. It keeps the frame's place, size, palette and the offset of its LZW data, and records
 * only the first failure. read() opens a second Source at that offset, feeds an Lzw decoder from
 * it, and paints each screen row over the background before handing chunks of rows to the pipe.
 * Interlaced frames are decoded whole into indexes first; others are decoded row by row as the
 * screen rows reach them.
 */
#include "platform/imagecore/GifRowReader.h"

#include "platform/imagecore/LanczosFilter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

namespace vistrel {

namespace {

// Codes run from 0 to 4095: once the table holds this many entries it stops growing until a clear
// code.
constexpr int kMaxCodes = 4096; // the LZW code of GIF files has at most 12 bits

constexpr std::uint32_t opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b; // bytes B, G, R, 255
}

// The reason given when the data stops, by an end code or an empty sub-block, before the frame's
// last row.
constexpr const char *kEndsEarly = "the GIF data ends before its picture does";

std::string damaged(const char *what) { return std::string("the GIF data is damaged (") + what + ")"; }

} // namespace

// The file read forward from an offset, a buffer at a time.
struct GifRowReader::Source {
    Source(int fd, std::uint64_t offset) : fd(fd), offset(offset) {}

    // The next byte, or -1 at the end of the file or when it cannot be read (`error` then).
    int next()
    {
        // When the buffer is used up, fill() reads the next one; a short read near the end still
        // gives its bytes.
        if (at == have && !fill())
            return -1;
        return buffer[at++];
    }
    bool read(std::uint8_t *out, std::size_t count)
    {
        // Stops at the first missing byte; bytes read before it stay written to `out`.
        for (; count > 0; --count) {
            const int byte = next();
            if (byte < 0)
                return false;
            *out++ = std::uint8_t(byte);
        }
        return true;
    }
    bool skip(std::size_t count)
    {
        while (count > 0) {
            if (at == have && !fill())
                return false;
            // Buffered bytes are skipped a span at a time rather than byte by byte; a skip past
            // the end of the file fails.
            const std::size_t step = std::min(count, have - at);
            at += step;
            count -= step;
        }
        return true;
    }
    // Skips sub-blocks up to and including the empty one that ends them.
    bool skipSubBlocks()
    {
        for (;;) {
            const int length = next();
            // A length of zero is the terminator and ends the run successfully; -1 means the file
            // ended or failed inside the run.
            if (length <= 0)
                return length == 0;
            if (!skip(std::size_t(length)))
                return false;
        }
    }
    // The file offset of the byte next() would give next: the buffer's start plus the bytes
    // already taken from it.
    std::uint64_t position() const { return offset + at; }
    // Why the last read found nothing: the file ended, or reading failed.
    DecodeFailure failure() const
    {
        // `error` is set only by a failed pread, so an empty read without it is the end of the
        // file.
        if (error != 0)
            return {DecodeFailure::Kind::Unreadable, std::string("it cannot be read (") + std::strerror(error) + ")"};
        return {DecodeFailure::Kind::Truncated, kTruncatedReason};
    }

private:
    bool fill()
    {
        // The next buffer starts where this one ended; pread leaves the descriptor's own offset
        // unmoved.
        offset += have;
        at = have = 0;
        ssize_t got;
        // Reads interrupted by a signal are retried rather than taken as a failure.
        do
            got = ::pread(fd, buffer, sizeof buffer, off_t(offset));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            error = errno;
        // A failure and the end of the file both leave an empty buffer, so next() gives -1.
        have = got > 0 ? std::size_t(got) : 0;
        return have > 0;
    }

    int fd;
    std::uint64_t offset; // of the buffer's first byte
    std::uint8_t buffer[1 << 16];
    std::size_t at = 0, have = 0;
    int error = 0;
};

// The LZW decoder of a frame's data: colour indexes from codes of growing width packed least
// significant bit first into sub-blocks.
struct GifRowReader::Lzw {
    // Codes below `clear` are the literal indexes, each its own first index and suffix. With
    // minimumSize 2: clear is 4, end is 5, the first new code is 6, and codes start 3 bits wide.
    Lzw(Source &source, int minimumSize)
        : source(source), clear(1 << minimumSize), end(clear + 1), minimumSize(minimumSize)
    {
        for (int c = 0; c < clear; ++c)
            first[c] = suffix[c] = std::uint8_t(c);
        reset();
    }

    // Fills `out` with the next `count` indexes; false, with `failure`, when the data ends or
    // breaks the code's rules first.
    bool fill(std::uint8_t *out, std::size_t count)
    {
        // Indexes of a decoded string wait in `stack` and are given out first, so one string may
        // span two calls and two rows.
        while (count > 0) {
            while (pending > 0 && count > 0) {
                *out++ = stack[--pending];
                --count;
            }
            if (count == 0)
                return true;
            int c = code();
            if (c < 0)
                return false;
            // A clear code empties the table back to the literals and narrows the codes again.
            if (c == clear) {
                reset();
                continue;
            }
            // An end code before `count` indexes are filled means the frame's data stops short of
            // its last row.
            if (c == end)
                return fail(DecodeFailure::Kind::Truncated, kEndsEarly);
            // The first code after a clear must be a literal; it adds no table entry, because
            // there is no previous string.
            if (previous < 0) {
                if (c > clear)
                    return fail(DecodeFailure::Kind::Unreadable, damaged("a code before the table has one"));
                stack[pending++] = std::uint8_t(c);
                previous = c;
                continue;
            }
            // `in` keeps the code as read, because `c` is walked down its chain below.
            const int in = c;
            if (c > next)
                return fail(DecodeFailure::Kind::Unreadable, damaged("a code beyond the table"));
            // This handles a code that is being defined right now: its string is the previous one
            // plus that string's first index. The first index is pushed first because the stack
            // gives out last first.
            if (c == next) { // the previous string and its own first index
                stack[pending++] = first[previous];
                c = previous;
            }
            // Codes above `end` are table entries: their suffixes are pushed from the last index
            // back to the literal at the root.
            while (c > end) {
                stack[pending++] = suffix[c];
                c = prefix[c];
            }
            // `c` is now that literal, the string's first index, which is also the new entry's
            // suffix.
            stack[pending++] = std::uint8_t(c);
            // The new entry is the previous string plus this string's first index. At 4096 entries
            // the table is full, and codes keep 12 bits until a clear code. Example: with size 3,
            // when `next` reaches 8, codes become 4 bits wide.
            if (next < kMaxCodes) {
                prefix[next] = std::uint16_t(previous);
                suffix[next] = std::uint8_t(c);
                first[next] = first[previous];
                ++next;
                if (next == (1 << size) && size < 12)
                    ++size;
            }
            previous = in;
        }
        return true;
    }

    DecodeFailure failure;

private:
    // Codes restart one bit wider than the minimum size, and the next code is read as a literal.
    void reset()
    {
        size = minimumSize + 1;
        next = end + 1;
        previous = -1;
    }
    bool fail(DecodeFailure::Kind kind, std::string reason)
    {
        failure = {kind, std::move(reason)};
        return false;
    }
    // The next code, or -1 (with `failure`) when the data ends first.
    int code()
    {
        // Bytes are added above the bits already held, least significant first; at most 11 bits
        // are held before 8 are added, so the 19 bits fit the word.
        while (held < size) {
            // Each sub-block starts with its length byte. A zero length, the data's terminator,
            // met before the code is complete means the data ended early.
            if (blockLeft == 0) {
                const int length = source.next();
                if (length <= 0) {
                    failure = length < 0 ? source.failure() : DecodeFailure{DecodeFailure::Kind::Truncated, kEndsEarly};
                    return -1;
                }
                blockLeft = length;
            }
            const int byte = source.next();
            if (byte < 0) {
                failure = source.failure();
                return -1;
            }
            --blockLeft;
            bits |= std::uint32_t(byte) << held;
            held += 8;
        }
        // The low `size` bits are the code; the bits above stay for the next one.
        const int c = int(bits & ((1u << size) - 1));
        bits >>= size;
        held -= size;
        return c;
    }

    Source &source;
    const int clear, end, minimumSize;
    int size = 0, next = 0, previous = -1;
    std::uint32_t bits = 0;
    int held = 0;      // bits in `bits`
    int blockLeft = 0; // bytes left in the sub-block
    std::uint16_t prefix[kMaxCodes] = {};
    std::uint8_t suffix[kMaxCodes] = {};
    std::uint8_t first[kMaxCodes] = {};
    std::uint8_t stack[kMaxCodes + 1] = {}; // a string's indexes, last first
    int pending = 0;                        // indexes in `stack` not given out yet
};

// pread at offset 0, so the descriptor's offset is not moved.
bool GifRowReader::isGif(int fd)
{
    char head[6] = {};
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
           (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

// Only the first failure is kept; later ones do not replace its kind or reason.
void GifRowReader::fail(DecodeFailure::Kind kind, std::string reason)
{
    if (!m_failure.failed())
        m_failure = {kind, std::move(reason)};
}

void GifRowReader::failReading(const Source &source)
{
    const DecodeFailure why = source.failure();
    fail(why.kind, why.reason);
}

GifRowReader::GifRowReader(int fd) : m_fd(fd)
{
    using Kind = DecodeFailure::Kind;
    auto source = std::make_unique<Source>(fd, 0);
    // The signature (6 bytes), the screen's width and height (little-endian words at 6 and 8), the
    // flags (10), the background index (11) and one byte not used here.
    std::uint8_t screen[13];
    if (!source->read(screen, sizeof screen)) {
        failReading(*source);
        return;
    }
    if (std::memcmp(screen, "GIF87a", 6) != 0 && std::memcmp(screen, "GIF89a", 6) != 0) {
        fail(Kind::Unsupported, "it is not a GIF file");
        return;
    }
    auto word = [](const std::uint8_t *p) { return int(p[0]) | int(p[1]) << 8; };
    int width = word(screen + 6), height = word(screen + 8);
    std::uint32_t global[256] = {};
    int globalColours = 0;
    auto readTable = [&](int colours, std::uint32_t *table) {
        std::uint8_t rgb[3 * 256];
        if (!source->read(rgb, std::size_t(3 * colours)))
            return false;
        for (int i = 0; i < colours; ++i)
            table[i] = opaque(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        return true;
    };
    // Bit 7 says a global table follows; the low three bits give its size as 2 << n, so 0 gives 2
    // colours and 7 gives 256.
    if (screen[10] & 0x80) {
        globalColours = 2 << (screen[10] & 7);
        if (!readTable(globalColours, global)) {
            failReading(*source);
            return;
        }
    }
    const int backgroundIndex = screen[11];
    // The blocks before the first frame: extensions (a graphic control extension gives the frame
    // its transparent colour), skipped by their sub-blocks.
    for (;;) {
        const int block = source->next();
        if (block == 0x2c)
            break;
        // When reading the block byte itself fails (-1), the loop falls through to failReading
        // below.
        bool read = block >= 0;
        if (block == 0x21) {
            const int label = source->next();
            // A graphic control extension: its first sub-block holds the flags (bit 0: a
            // transparent colour) and the transparent index at byte 3. The sub-blocks after it are
            // skipped. When there are several, the last one read decides.
            if (label == 0xf9) {
                const int length = source->next();
                std::uint8_t control[255];
                // A zero length is the terminator itself, so nothing follows it to skip.
                read = length == 0 || (length > 0 && source->read(control, std::size_t(length)) && source->skipSubBlocks());
                if (read && length >= 4)
                    m_transparent = (control[0] & 1) ? control[3] : -1;
            } else {
                read = label >= 0 && source->skipSubBlocks();
            }
        } else if (block == 0x3b) {
            fail(Kind::Unreadable, "it holds no picture");
            return;
        } else if (block >= 0) {
            fail(Kind::Unreadable, damaged("an unknown block before the first picture"));
            return;
        }
        if (!read) {
            failReading(*source);
            return;
        }
    }
    // Left, top, width and height as little-endian words, then the flags: 0x40 interlaced, 0x80 a
    // local table, its size in the low three bits.
    std::uint8_t descriptor[9];
    if (!source->read(descriptor, sizeof descriptor)) {
        failReading(*source);
        return;
    }
    m_left = word(descriptor);
    m_top = word(descriptor + 2);
    m_frameWidth = word(descriptor + 4);
    m_frameHeight = word(descriptor + 6);
    m_interlaced = descriptor[8] & 0x40;
    // A screen of no size is the frame's extent, as other readers take it.
    if (width == 0)
        width = m_left + m_frameWidth;
    if (height == 0)
        height = m_top + m_frameHeight;
    // The screen's size is stored before the refusal is recorded, so the refused reader still
    // reports the size it was asked for.
    if (std::string refusal = sizeRefusal(std::uint64_t(width), std::uint64_t(height)); !refusal.empty()) {
        m_width = width;
        m_height = height;
        fail(Kind::TooLarge, std::move(refusal));
        return;
    }
    // A frame with no width or height has no size to refuse; it is never painted.
    if (m_frameWidth > 0 && m_frameHeight > 0) {
        if (std::string refusal = sizeRefusal(std::uint64_t(m_frameWidth), std::uint64_t(m_frameHeight));
            !refusal.empty()) {
            fail(Kind::TooLarge, "its first frame: " + refusal);
            return;
        }
    }
    const std::uint32_t *colours = global;
    std::uint32_t local[256] = {};
    int localColours = 0;
    if (descriptor[8] & 0x80) {
        localColours = 2 << (descriptor[8] & 7);
        if (!readTable(localColours, local)) {
            failReading(*source);
            return;
        }
        colours = local;
    }
    m_minimumCodeSize = source->next();
    if (m_minimumCodeSize < 0) {
        failReading(*source);
        return;
    }
    // GIF's codes start at 2 bits (a two-colour picture too) and its indexes have at most 8.
    if (m_minimumCodeSize < 2 || m_minimumCodeSize > 8) {
        fail(Kind::Unreadable, damaged("an LZW code size out of range"));
        return;
    }
    // The frame's data starts here, at the first sub-block's length byte; read() starts from this
    // offset with a Source of its own.
    m_dataOffset = source->position();
    // Indexes beyond the table are black. Without any table, which GIF leaves to the reader, grey
    // levels from black to white over the code's values: the picture's shapes stay visible, where
    // all black would hide them.
    const int tableColours = localColours ? localColours : globalColours;
    // Example: a minimum code size of 2 gives a step of 85, so indexes 0 to 3 become 0, 85, 170
    // and 255, and higher ones stay at 255; a size of 8 gives a step of 1.
    const int greyStep = 255 / ((1 << m_minimumCodeSize) - 1);
    for (int i = 0; i < 256; ++i) {
        const auto grey = std::uint8_t(std::min(255, i * greyStep));
        m_palette[i] = i < tableColours ? colours[i] : tableColours == 0 ? opaque(grey, grey, grey) : opaque(0, 0, 0);
    }
    // The transparent index has the zero pixel here, and paintRow skips it.
    if (m_transparent >= 0)
        m_palette[m_transparent] = 0;
    // The background comes only from the global table, even when the frame has a local one; an
    // index past that table, or no global table, gives black.
    m_background = m_transparent >= 0                                     ? 0u
                   : backgroundIndex < globalColours                       ? global[backgroundIndex]
                                                                           : opaque(0, 0, 0);
    // Example: on a screen 100 wide, a frame 40 wide at left 80 shows 20 columns; a frame starting
    // past the edge shows 0.
    m_visibleWidth = std::clamp(width - m_left, 0, m_frameWidth);
    m_visibleHeight = std::clamp(height - m_top, 0, m_frameHeight);
    m_width = width;
    m_height = height;
}

void GifRowReader::paintRow(const std::uint8_t *indexes, std::uint8_t *row) const
{
    // Rows are 32-bit pixels of the whole screen width; the frame's pixels start `m_left` of them
    // in.
    auto *out = reinterpret_cast<std::uint32_t *>(row) + m_left;
    if (m_transparent < 0) {
        // Only the visible columns are painted. `indexes` holds the frame's whole width; the other
        // columns are decoded only to keep the code stream in step.
        for (int x = 0; x < m_visibleWidth; ++x)
            out[x] = m_palette[indexes[x]];
        return;
    }
    // The transparent colour leaves the background (transparent) as it is.
    for (int x = 0; x < m_visibleWidth; ++x) {
        if (indexes[x] != m_transparent)
            out[x] = m_palette[indexes[x]];
    }
}

Picture32 GifRowReader::read(int targetWidth, int targetHeight, int threads)
{
    using Kind = DecodeFailure::Kind;
    // Nothing is decoded after a failure, so a reader refused in its constructor gives an empty
    // picture.
    if (!hasSize() || m_failure.failed() || targetWidth <= 0 || targetHeight <= 0)
        return {};
    // The program ends: the decode stops before it begins, and between rows as it goes.
    const auto stopped = [this] {
        if (!decodingStopped())
            return false;
        fail(Kind::Stopped, "the program is ending");
        return true;
    };
    if (stopped())
        return {};
    // A fresh Source at the data offset, so each read() starts again from the frame's first
    // sub-block.
    auto source = std::make_unique<Source>(m_fd, m_dataOffset);
    // A frame wholly off the screen gives only background rows, and its data is never decoded.
    const bool frame = m_visibleWidth > 0 && m_visibleHeight > 0;
    // An interlaced frame's rows arrive in four passes: its indexes are kept until the last.
    std::unique_ptr<std::uint8_t[]> indexes;
    const std::size_t frameWidth = std::size_t(m_frameWidth);
    if (frame && m_interlaced) {
        // The whole-index buffer, one byte per pixel of the visible rows, is checked against the
        // decode policy before it is allocated.
        if (std::string refusal = wholeDecodeRefusal(frameWidth, std::uint64_t(m_visibleHeight), 1); !refusal.empty()) {
            fail(Kind::TooLarge, std::move(refusal));
            return {};
        }
        indexes.reset(new (std::nothrow) std::uint8_t[frameWidth * std::size_t(m_visibleHeight)]);
    } else {
        // A non-interlaced frame needs one row of indexes, and at least one byte, so the
        // allocation is never of zero bytes.
        indexes.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(frameWidth, 1)]);
    }
    LanczosRows rows(m_width, m_height, targetWidth, targetHeight, 0, 0, hasAlpha());
    // Failed nothrow allocations leave null pointers and are reported as out of memory.
    if (!indexes || !rows.isValid()) {
        fail(Kind::NoMemory, kNoMemoryReason);
        return {};
    }
    auto lzw = std::make_unique<Lzw>(*source, m_minimumCodeSize);
    if (frame && m_interlaced) {
        std::vector<std::uint8_t> skipped(frameWidth);
        // Pass 1 takes every 8th row from row 0, pass 2 every 8th from row 4, pass 3 every 4th
        // from row 2, and pass 4 every 2nd from row 1.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = start[pass]; y < m_frameHeight; y += step[pass]) {
                // A stop is checked once every 64 frame rows of each pass: every 8th row of the
                // first pass, every 32nd of the last.
                if (y % 64 == start[pass] && stopped())
                    return {};
                // Rows below the screen are decoded into a scratch row and dropped, because later
                // passes' data follows them.
                std::uint8_t *row = y < m_visibleHeight ? indexes.get() + std::size_t(y) * frameWidth : skipped.data();
                if (!lzw->fill(row, frameWidth)) {
                    fail(lzw->failure.kind, lzw->failure.reason);
                    return {};
                }
            }
        }
    }
    // Four bytes per screen pixel, with no padding between rows.
    const std::size_t stride = std::size_t(m_width) * 4;
    LanczosRowPipe pipe(rows, m_width, stride, threads > 1);
    bool ok = true;
    // Screen rows go to the pipe in chunks of its size; each chunk row is filled with the
    // background first.
    for (int y = 0; y < m_height && ok; y += pipe.chunkRows()) {
        if (stopped()) {
            ok = false;
            break;
        }
        const int count = std::min(pipe.chunkRows(), m_height - y);
        std::uint8_t *chunk = pipe.chunk();
        for (int i = 0; i < count && ok; ++i) {
            std::uint8_t *row = chunk + std::size_t(i) * stride;
            std::fill_n(reinterpret_cast<std::uint32_t *>(row), m_width, m_background);
            // Example: for a frame at top 10, screen row 12 is frame row 2, and screen rows 0 to 9
            // keep only the background.
            const int frameRow = y + i - m_top;
            if (!frame || frameRow < 0 || frameRow >= m_visibleHeight)
                continue;
            // Interlaced indexes were all decoded above; other frames are decoded now, in row
            // order, as the screen reaches them.
            if (m_interlaced) {
                paintRow(indexes.get() + std::size_t(frameRow) * frameWidth, row);
            } else if (lzw->fill(indexes.get(), frameWidth)) {
                paintRow(indexes.get(), row);
            } else {
                fail(lzw->failure.kind, lzw->failure.reason);
                ok = false;
            }
        }
        // A failed chunk is not submitted, so a torn picture never reaches the filter's result.
        if (ok)
            pipe.submit(count);
    }
    // The pipe is finished on every path after it was made, including a failure or stop, before
    // any result is taken.
    pipe.finish();
    return ok ? rows.result() : Picture32();
}

} // namespace vistrel
