/*
 * Holds the steps every reader shares: useProfile, which header code calls to keep a transform
 * into sRGB, and readPicture, which runs a reader from its header failure through the caller's
 * size, the decode and the colour transform, turning thrown exceptions into failures.
 */
#include "platform/imagecore/PictureReader.h"

#include <new>
#include <stdexcept>

namespace vistrel {

bool PictureReader::useProfile(const std::uint8_t *profile, std::size_t bytes, PixelColours colours)
{
    // A null transform leaves read()'s pixels as decoded, since readPicture only applies a
    // non-null one.
    m_colour = ColourTransform::toSrgb(profile, bytes, colours, m_colourIgnored);
    return m_colour != nullptr;
}

PictureRead readPicture(PictureReader &reader, const PictureTarget &target, int threads)
{
    PictureRead result;
    result.upright = {reader.width(), reader.height()};
    result.colourIgnored = reader.colourIgnored();
    // The upright size and colour note are filled first, so a NotHandled result still reports
    // them.
    if (!reader.takes()) {
        result.outcome = ReadOutcome::NotHandled;
        return result;
    }
    try {
        if (reader.failure().failed()) {
            result.failure = reader.failure();
            return result;
        }
        DecodeFailure refusal;
        // Without a target the header's own size is used: a 4000x3000 header decodes at 4000x3000.
        const PixelSize asked = target ? target(reader, refusal) : result.upright;
        if (refusal.failed()) {
            result.failure = std::move(refusal);
            return result;
        }
        result.picture = reader.read(asked.width, asked.height, threads);
        result.alpha = reader.hasAlpha();
        if (result.picture.isNull()) {
            result.failure = reader.failure().failed()
                                 ? reader.failure()
                                 : DecodeFailure{DecodeFailure::Kind::Unreadable, "the picture cannot be decoded"};
            return result;
        }
        // The copy made, in the colours the file says.
        if (const ColourTransform *colour = reader.colourTransform())
            colour->apply(result.picture, result.alpha);
        result.outcome = ReadOutcome::Decoded;
    } catch (const std::bad_alloc &) {
        result.failure = {DecodeFailure::Kind::NoMemory, kNoMemoryReason};
    } catch (const std::exception &e) {
        result.failure = {DecodeFailure::Kind::Unreadable, e.what()};
    }
    // An exception thrown mid-read reaches here undecoded, so no partial picture is returned.
    if (result.outcome != ReadOutcome::Decoded)
        result.picture = {};
    return result;
}

} // namespace vistrel
