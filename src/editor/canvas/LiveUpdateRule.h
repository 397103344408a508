#pragma once
// The live-update rule: which notification announces an edit of the editor, by the user default
// "liveUpdate" read at the moment of the post (so a change of the preference takes effect with the
// next post; nothing is sent again).
//
//   edit                                    "liveUpdate" on                 "liveUpdate" off
//   photo added                             PhotoAdded {newProperties}      CurrentPhotoSetUpdated
//   photo property changed                  PhotoUpdated {id, newProperties} CurrentPhotoSetUpdated
//   photo removed                           PhotoRemoved {id}               CurrentPhotoSetUpdated
//   photo selected (brought to front)       PhotoToFront {id}               CurrentPhotoSetUpdated
//   shuffle, straighten, align, to back     Shuffled                        PhotoSetUpdated
//   end of a batch                          CurrentPhotoSetUpdated          the same
//   change of the set as a whole            PhotoSetUpdated                 the same
//
// Only the fine-grained notifications (the first four with "liveUpdate" on) carry their payload;
// the coarse ones tell the desktop application to reload the set from the store.
//
// Pure; safe from any thread.
#include <string>

namespace vistrel {

enum class EditorEdit {
    PhotoAdded,
    PhotoPropertyChanged,
    PhotoRemoved,
    PhotoSelected,
    Rearranged,
    BatchEnded,
    PhotoSetChanged,
};

class LiveUpdateRule {
public:
    LiveUpdateRule() = delete;

    struct Choice {
        const char *name;
        bool carriesPayload;
    };
    static Choice notificationFor(EditorEdit edit, bool liveUpdate);
};

} // namespace vistrel
