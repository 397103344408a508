#include "platform/imagecore/TiffStripCodec.h"

#include "platform/imagecore/FileRead.h"

#include <algorithm>
#include <cstring>

namespace vistrel {

namespace {

// A code's string in one word, read and written whole: the code of the string a byte shorter
// (bits 0 to 15), its length (16 to 31), its last byte (32 to 39) and its first (40 to 47).
std::uint64_t lzwEntry(unsigned prefix, unsigned length, unsigned last, unsigned first)
{
    return std::uint64_t(prefix) | std::uint64_t(length) << 16 | std::uint64_t(last) << 32 | std::uint64_t(first) << 40;
}

} // namespace

TiffStripCodec::TiffStripCodec(int fd, Method method)
    : m_fd(fd), m_method(method), m_piece(new std::uint8_t[kPieceBytes])
{
    if (method == Method::Deflate)
        m_zlibReady = ::inflateInit(&m_zlib) == Z_OK;
    if (method == Method::Lzw) {
        // The first 256 codes are the bytes themselves.
        m_table.reset(new std::uint64_t[kCodes]());
        for (unsigned c = 0; c < 256; ++c)
            m_table[c] = lzwEntry(0, 1, c, c);
        m_pending.reset(new std::uint8_t[kCodes]);
    }
}

TiffStripCodec::~TiffStripCodec()
{
    if (m_zlibReady)
        ::inflateEnd(&m_zlib);
}

void TiffStripCodec::begin(std::uint64_t offset, std::uint64_t bytes)
{
    m_next = offset;
    m_left = bytes;
    m_at = m_end = 0;
    m_done = 0;
    m_ended = false;
    m_fault = Fault::None;
    m_bitBuffer = 0;
    m_bitCount = 0;
    m_width = 9;
    m_free = kFirstFree;
    m_old = -1;
    m_pendingAt = m_pendingEnd = 0;
    if (m_zlibReady && ::inflateReset(&m_zlib) != Z_OK) {
        ::inflateEnd(&m_zlib);
        m_zlibReady = false;
    }
}

bool TiffStripCodec::decode(std::uint8_t *out, std::size_t count)
{
    m_done = 0;
    switch (m_method) {
    case Method::None:
        return copy(out, count);
    case Method::Lzw:
        return lzw(out, count);
    default:
        if (!m_zlibReady) {
            m_fault = Fault::Damaged;
            return false;
        }
        return inflate(out, count);
    }
}

// Reads the next piece of the strip's stored bytes; false at their end, the file's or a failure.
bool TiffStripCodec::more()
{
    if (m_left == 0) {
        m_fault = Fault::Short;
        return false;
    }
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kPieceBytes, m_left));
    const FileRead got = readFileAt(m_fd, m_piece.get(), want, m_next);
    if (got.bytes == 0) {
        m_fault = got.error ? Fault::ReadError : Fault::Short;
        return false;
    }
    m_next += got.bytes;
    m_left = got.bytes < want && !got.error ? 0 : m_left - got.bytes; // the file ends within the strip
    m_at = 0;
    m_end = got.bytes;
    return true;
}

bool TiffStripCodec::copy(std::uint8_t *out, std::size_t count)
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

bool TiffStripCodec::inflate(std::uint8_t *out, std::size_t count)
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
// strip ended by code 257. Once the table is full, codes stay 12 bits and add nothing, for as many
// codes as libtiff's table has spare entries; a code beyond them without a clear is damage. A string
// that does not fit in `out` is kept for the next call. The state is worked on in locals (the
// bytes written could alias the members).
bool TiffStripCodec::lzw(std::uint8_t *out, std::size_t count)
{
    std::size_t done = std::min(count, m_pendingEnd - m_pendingAt);
    std::memcpy(out, m_pending.get() + m_pendingAt, done);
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
    unsigned widen = width < 12 ? mask : ~0u;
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
        if (next == kTableEnd) {
            m_fault = Fault::Damaged;
            ok = false;
            break;
        }
        if (next < kCodes) // the previous string and the first byte of this one
            table[next] = lzwEntry(unsigned(old), beforeLength + 1, first, beforeFirst);
        if (++next >= widen) {
            ++width;
            mask = (1u << width) - 1;
            widen = width < 12 ? mask : ~0u;
        }
        old = int(value);
        beforeLength = length;
        beforeFirst = first;
        if (length == 1) {
            out[done++] = std::uint8_t(last);
            continue;
        }
        const std::size_t size = length;
        std::uint8_t *to = size <= count - done ? out + done : m_pending.get();
        std::size_t i = size;
        to[--i] = std::uint8_t(last);
        for (unsigned c = prefix; i > 0; c = unsigned(table[c]) & 0xffff)
            to[--i] = std::uint8_t(table[c] >> 32);
        if (to == m_pending.get()) {
            m_pendingAt = count - done;
            m_pendingEnd = size;
            std::memcpy(out + done, m_pending.get(), m_pendingAt);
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

} // namespace vistrel
