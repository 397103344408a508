#pragma once
// The stored bytes of one TIFF strip decoded as they are read from the file, a piece at a time:
// uncompressed, LZW (as TIFF writes it) or Deflate. libtiff reads the whole of a strip's stored
// bytes before it decodes its first row (a hundred megabytes and more for a photo in one strip);
// this holds a piece of 256 KB, the LZW table and zlib's window, whatever the strip's size.
// The file is read with readFileAt (FileRead.h): a read interrupted by a signal is tried again,
// and a failing disk is told apart from data that ends early. Used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <zlib.h>

namespace vistrel {

class TiffStripCodec {
public:
    enum class Method { None, Lzw, Deflate };
    enum class Fault {
        None,
        Short,     // the strip's data ends (or its end code comes) before the bytes asked for
        Damaged,   // a code or a Deflate stream that cannot be decoded
        ReadError, // the disk failed to give the bytes
    };

    TiffStripCodec(int fd, Method method);
    ~TiffStripCodec();
    TiffStripCodec(const TiffStripCodec &) = delete;
    TiffStripCodec &operator=(const TiffStripCodec &) = delete;

    // Whether the codec could be set up (zlib's state for Deflate).
    bool isValid() const { return m_method != Method::Deflate || m_zlibReady; }
    // Starts a strip whose `bytes` stored bytes begin at `offset` of the file.
    void begin(std::uint64_t offset, std::uint64_t bytes);
    // Decodes the strip's next `count` bytes into `out`. False when they cannot all be had: fault()
    // says why and decoded() how many were given.
    bool decode(std::uint8_t *out, std::size_t count);
    std::size_t decoded() const { return m_done; }
    Fault fault() const { return m_fault; }

    // Whether LZW data starting with `first` and `second` is of the old kind, its codes least
    // significant bit first (written before the compression was settled): a zero byte, then one
    // with its lowest bit set, as libtiff tells them apart. The new kind starts with the clear code.
    static bool isOldLzw(std::uint8_t first, std::uint8_t second) { return first == 0 && (second & 1); }

private:
    static constexpr std::size_t kPieceBytes = std::size_t(256) << 10; // stored bytes read at once
    static constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258, kCodes = 4096;
    // The free codes counted after the table is full before a clear must come: libtiff's table
    // holds 1023 entries beyond the 4096 codes, and refuses a code that would need another.
    static constexpr unsigned kTableEnd = kCodes + 1023;

    bool more();
    bool copy(std::uint8_t *out, std::size_t count);
    bool inflate(std::uint8_t *out, std::size_t count);
    bool lzw(std::uint8_t *out, std::size_t count);

    int m_fd;
    Method m_method;
    std::uint64_t m_next = 0, m_left = 0; // where the strip's next stored bytes are, how many are left
    std::unique_ptr<std::uint8_t[]> m_piece;
    std::size_t m_at = 0, m_end = 0;      // the bytes of the piece not decoded yet
    std::size_t m_done = 0;               // bytes given by the call of decode() under way
    bool m_ended = false;                 // the strip's compressed data has ended
    Fault m_fault = Fault::None;
    z_stream m_zlib{};
    bool m_zlibReady = false;
    // LZW: the bits read ahead, the code width, the table, the next free and the previous code,
    // a string's bytes left over.
    std::uint64_t m_bitBuffer = 0;
    int m_bitCount = 0;
    int m_width = 9;
    unsigned m_free = kFirstFree;
    int m_old = -1;
    std::unique_ptr<std::uint64_t[]> m_table;
    std::unique_ptr<std::uint8_t[]> m_pending;
    std::size_t m_pendingAt = 0, m_pendingEnd = 0;
};

} // namespace vistrel
