/*
 * Maps an editor edit and the "liveUpdate" setting to a notification name and whether it carries a
 * payload. With live update on, the four single-photo edits get their own notifications with
 * payload, and a rearrangement gets Shuffled without one. Every other case gets a whole-set
 * notification without payload.
 */
#include "editor/canvas/LiveUpdateRule.h"

#include "library/SuiteNotifications.h"

namespace vistrel {

LiveUpdateRule::Choice LiveUpdateRule::notificationFor(EditorEdit edit, bool liveUpdate)
{
    using N = SuiteNotifications;
    switch (edit) {
    case EditorEdit::PhotoAdded:
        return liveUpdate ? Choice{N::kPhotoAdded, true} : Choice{N::kCurrentPhotoSetUpdated, false};
    case EditorEdit::PhotoPropertyChanged:
        return liveUpdate ? Choice{N::kPhotoUpdated, true} : Choice{N::kCurrentPhotoSetUpdated, false};
    case EditorEdit::PhotoRemoved:
        return liveUpdate ? Choice{N::kPhotoRemoved, true} : Choice{N::kCurrentPhotoSetUpdated, false};
    case EditorEdit::PhotoSelected:
        return liveUpdate ? Choice{N::kPhotoToFront, true} : Choice{N::kCurrentPhotoSetUpdated, false};
    case EditorEdit::Rearranged:
        return liveUpdate ? Choice{N::kShuffled, false} : Choice{N::kPhotoSetUpdated, false};
    case EditorEdit::BatchEnded:
        return {N::kCurrentPhotoSetUpdated, false};
    case EditorEdit::PhotoSetChanged:
        return {N::kPhotoSetUpdated, false};
    }
    // Reached only for a value outside the enumerators. It falls back to the whole-set
    // notification.
    return {N::kPhotoSetUpdated, false};
}

} // namespace vistrel
