#include "platform/imagecore/PictureReader.h"

#include <new>
#include <stdexcept>

namespace vistrel {

PictureRead readPicture(PictureReader &reader, const PictureTarget &target, int threads)
{
    PictureRead result;
    result.upright = {reader.width(), reader.height()};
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
        result.outcome = ReadOutcome::Decoded;
    } catch (const std::bad_alloc &) {
        result.failure = {DecodeFailure::Kind::NoMemory, kNoMemoryReason};
    } catch (const std::exception &e) {
        result.failure = {DecodeFailure::Kind::Unreadable, e.what()};
    }
    if (result.outcome != ReadOutcome::Decoded)
        result.picture = {};
    return result;
}

} // namespace vistrel
