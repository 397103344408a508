#pragma once
// A picture in the colours its file says: the colour profile a file embeds (ICC, of RGB, grey or
// CMYK) turns the picture's pixels into sRGB with LittleCMS, relative colorimetric, on the reduced
// picture a reader gives, so that the cost follows the copies made, not the file. A picture without
// a profile, or whose profile is sRGB's (its colorants and curves, told from the profile's tags
// without building a transform), is taken as it is, at no cost beyond reading those tags.
//
// A profile is outside input: one larger than the decode policy's profile bytes, one the colour
// engine cannot parse or build a transform from, one of another colour than the picture's, or one
// whose tables would take the engine beyond the policy's profile memory (every allocation of the
// engine for it is counted, from a context of its own) is ignored, with the reason given for a log
// line: the picture is read as if it had none, never refused for it.
//
// Thread safety: each transform has a context of its own; apply() may run on any thread, one at a
// time for a transform.
#include "platform/imagecore/Picture32.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vistrel {

// What the pixels a reader gives hold, which the profile describes.
enum class PixelColours {
    Rgb,          // the filter's B, G, R, A (premultiplied when the picture has alpha)
    Grey,         // the same, of a grey picture (R = G = B)
    Cmyk,         // four inks, cyan, magenta, yellow, black: 0 no ink, 255 full; no alpha
    InvertedCmyk, // the same stored inverted, 255 no ink (Adobe's CMYK JPEG files)
};

class ColourTransform {
public:
    ~ColourTransform();
    ColourTransform(const ColourTransform &) = delete;
    ColourTransform &operator=(const ColourTransform &) = delete;

    // The transform from the profile of `bytes` bytes at `profile` to sRGB for pixels of `colours`.
    // Null for no profile and for sRGB's (`ignored` left empty), and for a profile that cannot be
    // used, `ignored` then saying why.
    static std::unique_ptr<ColourTransform> toSrgb(const std::uint8_t *profile, std::size_t bytes,
                                                   PixelColours colours, std::string &ignored);
    // Empty when a profile of `bytes` bytes is within the decode policy's profile bytes, else why not.
    static std::string sizeRefusal(std::uint64_t bytes);
    // Whether the profile describes CMYK: a reader of CMYK pixels keeps its inks for such a profile
    // (a damaged one, or another colour, is false).
    static bool isCmykProfile(const std::uint8_t *profile, std::size_t bytes);

    // The pixels of `picture` (of the colours the transform was made for) turned into sRGB in
    // place, a row at a time: the filter's B, G, R, A, alpha kept (255 for inks). Premultiplied
    // pixels with `alpha` are taken out of their alpha and back.
    void apply(const Picture32 &picture, bool alpha) const;

    // The log line of a file at `path` whose profile is ignored for `reason`.
    static void logIgnored(const std::string &path, const std::string &reason);

private:
    struct Engine;
    explicit ColourTransform(std::unique_ptr<Engine> engine, PixelColours colours);

    std::unique_ptr<Engine> m_engine;
    PixelColours m_colours;
};

} // namespace vistrel
