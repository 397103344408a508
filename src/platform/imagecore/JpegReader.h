#pragma once
// Reading a JPEG file without the GUI toolkit, for the import tool, the in-process import and the
// programs' own reading alike. The header is checked against the decode policy (DecodeLimits.h)
// before anything the file asks for is allocated; the file is read through memory of its own,
// never a mapping, so a file cut short by another program while it is read is a refused picture,
// not a signal; the picture comes out at the size asked, turned upright by its EXIF orientation.
//
// A JPEG is as long as its image: the decoder reads up to its end-of-image marker and no further, so
// what follows it (a phone's motion-photo video, a maker's trailer, a second picture, a hole) costs
// nothing. A file that ends while its picture's data is still missing is refused as truncated,
// whether the JPEG library finds it (data needed after the file's end, or a multi-scan file ending
// between its scans) or the threaded decoder does (its scan runs out of data); a picture complete
// without its end-of-image marker is read. Data the library has to make up (a marker or corrupt
// codes inside the data, a restart marker lost, an inconsistent progression) is refused with the
// library's reason; what it passes over with a warning but reads whole (bytes of padding before a
// marker, a sequential scan's unused parameters, unknown JFIF or Adobe versions) is not
// (JpegErrors.h). A file that fails to be read is a read error (ReadError).
//
// What the JPEG library holds is within the policy before it is asked for: the coefficients of a
// progressive or multi-scan file, kept for the whole picture (jpegCoefficientLimit: a bound that
// grows with the file's length), and the compressed data read at once for the threaded decoder
// (maxJpegBufferBytes); the library is told the same bound, with its rows' (max_memory_to_use). A
// file of more scans than maxJpegScans is refused as the scan too many begins. A decode ends soon
// after stopDecoding() (a failure of kind Stopped): between rows of blocks of every scan, between
// rows, between chunks read.
//
// Decoding scales as it reads, to the smallest of the JPEG library's sizes at least twice the size
// asked (its scaled decoding averages within each 8 x 8 block, which softens detail near that size
// unless the Lanczos filter takes at least the last halving), and the rows go to the filter a few
// at a time, so the decoded picture is never held whole. A large baseline photo is decoded on
// several threads (ParallelJpegDecoder), which needs the compressed data in memory: it is read up to
// the marker that ends it, when that comes within a few bytes a pixel (and the policy's bound),
// else the file is streamed.
#include "platform/imagecore/PictureReader.h"

#include <functional>
#include <memory>

namespace vistrel {

// The JPEG file `fd` read from its start (its offset is not used): the header when made, the
// picture by read() at an upright size. From two `threads` the filter works on a thread of its own
// while the file is decoded; from three a large file is decoded on up to that many threads. Safe
// from any thread; used by one at a time.
class JpegRowReader final : public PictureReader {
public:
    explicit JpegRowReader(int fd);
    ~JpegRowReader() override;

    // False for colour the decoder cannot turn into RGB (CMYK without a CMYK profile), left to a
    // general reader.
    bool takes() const override { return !m_notHandled; }
    bool scales() const override { return true; }
    Picture32 read(int targetWidth, int targetHeight, int threads = 1) override;

private:
    struct State;
    // Decodes the picture at `want` (stored orientation) and turns it upright, into the state.
    static void decodeUpright(State &state, PixelSize want, int threads);

    std::unique_ptr<State> m_state;
    bool m_notHandled = false;
};

using JpegOutcome = ReadOutcome;
using JpegPicture = PictureRead;

// The upright size a picture of `upright` size is wanted at (its own: decoded at full size).
using JpegTargetSize = std::function<PixelSize(PixelSize upright)>;

// readPicture() of a JpegRowReader of `fd` at the size `target` asks.
JpegPicture readJpeg(int fd, const JpegTargetSize &target, int threads = 1);

// Tests: called with the descriptor before each read of the file, so that a test can change the
// file between reads. None by default; not thread-safe against reading.
void setJpegReadHook(std::function<void(int fd)> hook);

} // namespace vistrel
