#pragma once
// The one decode policy every reader of picture files applies, in the programs and the
// command-line tools alike, without the GUI toolkit: how many pixels and how long a side a picture
// may have, how much one chunk of a file's own data (a PNG text chunk, a JPEG marker, a TIFF strip
// or tile) may take, and how much a picture decoded whole may take. A reader checks the header
// against it before it allocates anything the file asks for.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vistrel {

// The most memory one decoded picture may take, at four bytes a pixel.
constexpr int kDecodeLimitMiB = 1024;

struct DecodePolicy {
    // Pixels of a picture as its header gives them (1 GiB at four bytes a pixel).
    std::uint64_t maxPixels = std::uint64_t(kDecodeLimitMiB) << 18;
    // The longest side: a picture far longer than wide costs the filter per row or column it
    // spans, whatever its pixel count.
    std::uint32_t maxSide = 1u << 18;
    // One piece of a file's own data a reader holds beside the picture: a PNG ancillary chunk
    // (libpng's allocation for it; a larger chunk is skipped) and the JPEG markers kept for their
    // EXIF data (each at most what a marker holds, 64 KB).
    std::size_t maxChunkBytes = std::size_t(16) << 20;
    // The rows of TIFF strips or tiles libtiff turns into RGBA at a time, at four bytes a pixel:
    // shorter strips are gathered into one band up to this (a taller strip is a band of its own,
    // within maxWholeDecodeBytes); and the compressed file the WebP reader holds whole.
    std::size_t maxStripBytes = std::size_t(64) << 20;
    // The rows of an interlaced PNG held at once, at four bytes a pixel: the file is decoded once
    // per band, so a photo of up to 32 million pixels is decoded in one pass.
    std::size_t maxBandBytes = std::size_t(128) << 20;
    // A picture a reader can only decode whole (the toolkit's readers: WebP, BMP, GIF; a turned
    // TIFF), at its decoded size; a band of TIFF strips libtiff decodes at once, with what it
    // decodes them into; one allocation of libtiff's.
    std::size_t maxWholeDecodeBytes = std::size_t(256) << 20;
    // What the JPEG library may hold for any file beyond a few rows: the compressed data read at
    // once for the threaded decoder, and the coefficients of a progressive or multi-scan file (kept
    // for the whole picture until its last scan; a baseline file of one scan holds none), checked
    // before the library asks for them. About 44 million pixels at full colour (4:4:4), 89 million
    // at 4:2:0.
    std::size_t maxJpegBufferBytes = std::size_t(256) << 20;
    // The coefficients of a progressive or multi-scan file may take more than maxJpegBufferBytes
    // when the file holds enough data for them: this many bytes per byte of the file, up to
    // maxJpegCoefficientBytes. The library takes them before it reads a scan, so a file of a few
    // kilobytes claiming a huge picture costs no more than maxJpegBufferBytes; a photo's file holds
    // a third of a bit a pixel and more (0.375 bits at full colour for 128 bytes a byte), so a full
    // colour photo of 61 million pixels (345 MB) is read from a file of 2.7 MB up.
    std::uint64_t jpegCoefficientBytesPerFileByte = 128;
    // The hard ceiling on the coefficients of one JPEG, however large its file: 89 million pixels at
    // full colour, 178 million at 4:2:0, whose decode stays within about 600 MB.
    std::size_t maxJpegCoefficientBytes = std::size_t(512) << 20;
    // The JPEG library's buffers of a few rows beside the coefficients, at the longest side the
    // policy allows: with the coefficients' bound, the memory the library is told it may hold
    // (beyond which it refuses the file itself, should it reckon more than the reader does).
    std::size_t maxJpegRowBytes = std::size_t(64) << 20;
    // The scans of a JPEG: every scan costs a pass over the blocks it covers. Cameras and phones
    // write about ten, tools a few dozen at most.
    int maxJpegScans = 100;
    // A colour profile embedded in a picture, as stored (the ones of cameras, screens and printing
    // presses take a few KB to a few hundred), and what the colour engine may allocate to parse it
    // and build its transform into sRGB (its tables, the transform's own). A profile beyond either
    // is ignored (ColourProfile.h): the picture is read as if it had none.
    std::size_t maxProfileBytes = std::size_t(8) << 20;
    std::size_t maxProfileMemoryBytes = std::size_t(64) << 20;
};

// The policy in force (its defaults; a test may narrow it through ScopedDecodePolicy).
const DecodePolicy &decodePolicy();

// Empty when a picture of `width` x `height` (as its header gives it) may be decoded under the
// policy, else the reason, as the log and the user are told it.
std::string sizeRefusal(std::uint64_t width, std::uint64_t height);

// Empty when a picture of `width` x `height` decoded whole at `bytesPerPixel` stays within
// maxWholeDecodeBytes, else the reason.
std::string wholeDecodeRefusal(std::uint64_t width, std::uint64_t height, unsigned bytesPerPixel = 4);

// The bytes the coefficients of a progressive or multi-scan JPEG may take, for a file of
// `fileBytes`: maxJpegBufferBytes, or jpegCoefficientBytesPerFileByte a byte of the file when that
// is more, up to maxJpegCoefficientBytes.
std::uint64_t jpegCoefficientLimit(std::uint64_t fileBytes);

// Empty when the coefficients of a `width` x `height` JPEG, `bytes` of them, stay within
// jpegCoefficientLimit(fileBytes), else the reason: the bytes needed rounded up to a MB, the limit
// down, so that a file refused never reads as needing what is allowed.
std::string jpegCoefficientRefusal(std::uint64_t width, std::uint64_t height, std::uint64_t bytes,
                                   std::uint64_t fileBytes);

// Narrows the policy for the life of the object (tests only; not thread-safe against decoding).
class ScopedDecodePolicy {
public:
    explicit ScopedDecodePolicy(const DecodePolicy &policy);
    ~ScopedDecodePolicy();
    ScopedDecodePolicy(const ScopedDecodePolicy &) = delete;
    ScopedDecodePolicy &operator=(const ScopedDecodePolicy &) = delete;

private:
    DecodePolicy m_saved;
};

// Why a reader gave no picture, told by the reader that read the file, with the picture: the kind,
// by which the user is told, and the reason as the log gives it.
struct DecodeFailure {
    enum class Kind {
        None,
        Missing,     // no such file
        Empty,       // a file of no bytes
        Unsupported, // no reader knows its content
        TooLarge,    // refused by the policy: sizeRefusal, wholeDecodeRefusal
        Truncated,   // the file ends before its picture does
        NoMemory,    // memory could not be had while decoding
        ReadError,   // the disk failed to give the file's bytes (EIO and the like)
        Stopped,     // the program asked every decode to stop (stopDecoding): nobody to tell
        Unreadable,  // damaged, or any other failure of the decoder
    };
    Kind kind = Kind::None;
    std::string reason; // "the file is truncated", "9000x9000 is too large to decode whole", ...

    bool failed() const { return kind != Kind::None; }
};

// Asks every decode in progress, and every one started later, to stop as soon as it can: the
// program is ending. A stopped reader gives a failure of kind Stopped. Safe from any thread and from
// a signal handler's pipe reader; it cannot be taken back.
void stopDecoding();
bool decodingStopped();
// For tests: `hook` (null: none) runs each time a decode looks whether it is to stop, on the
// decoding thread, before the answer is read, so a test can stop a decode at a chosen look.
void setStopLookHookForTesting(void (*hook)());

inline constexpr const char *kTruncatedReason = "the file is truncated";
inline constexpr const char *kNoMemoryReason = "not enough memory to decode it";

} // namespace vistrel
