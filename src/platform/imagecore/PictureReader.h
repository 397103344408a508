#pragma once
// The one shape of the image core's readers (JPEG, PNG, GIF, TIFF): a reader made on an open file
// reads its header at once (the upright size, transparency, whether it takes the picture, or why
// not), and read() then decodes the picture into the Lanczos filter at the size asked, so that it
// is never held whole for a smaller size. readPicture() is the one place that goes the whole way:
// the header's failure, the size the caller asks for it (or the caller's refusal), the read and
// its failure, then the picture turned from the colour profile its file embeds into sRGB
// (ColourProfile.h), after the reduction. Uses nothing of the GUI toolkit.
#include "platform/imagecore/ColourProfile.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/Picture32.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vistrel {

struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize &) const = default;
};

class PictureReader {
public:
    virtual ~PictureReader() = default;
    PictureReader(const PictureReader &) = delete;
    PictureReader &operator=(const PictureReader &) = delete;

    // Whether the header gave a size (width() x height(), upright, else 0 x 0 and failure() says
    // why). A size the decode policy refuses is given, with the refusal in failure().
    bool hasSize() const { return m_width > 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Whether read() gives premultiplied pixels with transparency, else alpha 255.
    virtual bool hasAlpha() const { return m_alpha; }
    // Whether this reader decodes the picture, or refuses it with the reason failure() gives;
    // false for a picture left to the toolkit's readers (a turned TIFF, a CMYK JPEG).
    virtual bool takes() const { return true; }
    // Whether decoding scales as it reads, so that a picture read at its own size is held no more
    // whole than a smaller one is (JPEG); the others hold the picture whole at its own size.
    virtual bool scales() const { return false; }
    // Decodes the picture and resamples it to `targetWidth` x `targetHeight` (upright) with the
    // Lanczos filter (a size equal to the picture's gives its pixels unchanged). Null on failure or
    // refusal, with failure() set. With `threads` above one, the filter works on a thread of its
    // own beside the decoding.
    virtual Picture32 read(int targetWidth, int targetHeight, int threads = 1) = 0;
    // Why the header or the pixels could not be read, or why the picture is refused: the kind
    // and the reason, as the log and the user are told it.
    const DecodeFailure &failure() const { return m_failure; }
    // The transform of read()'s pixels from the file's colour profile into sRGB; null for a file
    // without one, with sRGB's, or whose profile is ignored.
    const ColourTransform *colourTransform() const { return m_colour.get(); }
    // Why the file's colour profile is ignored (for a log line); empty when it has none or it is used.
    const std::string &colourIgnored() const { return m_colourIgnored; }

protected:
    PictureReader() = default;
    // Takes the colour profile of `bytes` bytes at `profile` the header found, which describes
    // read()'s pixels of `colours`; false when there is none to use.
    bool useProfile(const std::uint8_t *profile, std::size_t bytes, PixelColours colours);

    int m_width = 0, m_height = 0;
    bool m_alpha = false;
    DecodeFailure m_failure;
    std::unique_ptr<ColourTransform> m_colour;
    std::string m_colourIgnored;
};

enum class ReadOutcome { Decoded, Failed, NotHandled };

struct PictureRead {
    // NotHandled: a picture the reader leaves to the toolkit's readers (takes() is false).
    ReadOutcome outcome = ReadOutcome::Failed;
    Picture32 picture;     // upright, of the size asked; null unless Decoded
    PixelSize upright;     // the whole picture's upright size, once the header is read
    bool alpha = false;    // the picture's pixels are premultiplied with transparency
    DecodeFailure failure; // why there is no picture, when Failed
    std::string colourIgnored; // why the file's colour profile is ignored, for a log line
};

// The upright size `reader`'s picture is wanted at, told its header. A caller that refuses the
// picture at that size sets `refusal` (its kind and reason become the read's failure).
using PictureTarget = std::function<PixelSize(const PictureReader &reader, DecodeFailure &refusal)>;

// The picture of `reader` at the size `target` asks (none: its own), on up to `threads` threads.
// Logs nothing: the caller tells the failure with the file's name. What decoding throws (no
// memory) is a failure too.
PictureRead readPicture(PictureReader &reader, const PictureTarget &target, int threads = 1);

// The reader of the file open as `fd`, chosen by its first bytes (PictureContent.h); null for a
// picture none of the image core's readers reads (WebP, BMP, an unknown format).
std::unique_ptr<PictureReader> pictureReaderFor(int fd);

} // namespace vistrel
