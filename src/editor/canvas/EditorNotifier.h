#pragma once
// EditorNotifier: everything the editor announces to the other programs, each post in its fixed
// form (name, payload, and whether the user defaults are synchronised first, so the receiver reads
// the editor's newest preferences). Edits of photos and sets go through the live-update rule
// (LiveUpdateRule), which reads "liveUpdate" at the moment of the post.
//
//   call                 synchronises first   notes
//   photoAdded           yes                  payload: the record as created
//   photoUpdated         no                   payload: the photo's whole current record
//   photoRemoved         no
//   photoToFront         yes
//   rearranged           as the caller says   shuffle synchronises again, the others do not
//   batchEnded           yes                  always the coarse notification
//   photoSetUpdated      as the caller says   set made current, added, edited, removed; background
//   editorAlive          no                   the heartbeat
//   editingEnded         yes                  the last post of a quitting editor
//   statusItemUpdated, changerUpdated, spyUpdated, qualityUpdated   yes   preferences the desktop
//                                             application acts on
//
// Thread safety: every call may be made from any thread (the sink and the defaults allow it).
#include "editor/canvas/LiveUpdateRule.h"
#include "platform/foundation/Value.h"

namespace vistrel {

class NotificationSink;
class UserDefaults;

class EditorNotifier {
public:
    // Both must outlive the notifier.
    EditorNotifier(NotificationSink &sink, UserDefaults &defaults);

    void photoAdded(const Value &record);
    void photoUpdated(const Value &photoId, const Value &record);
    void photoRemoved(const Value &photoId);
    void photoToFront(const Value &photoId);
    void rearranged(bool synchronize);
    void batchEnded();
    void photoSetUpdated(bool synchronize);

    void editorAlive();
    void editingEnded();
    void statusItemUpdated();
    void changerUpdated();
    void spyUpdated();
    void qualityUpdated();

    // The general form: the notification of `edit` by the rule, with `payload` when the chosen
    // notification carries one.
    void postEdit(EditorEdit edit, const Value &payload, bool synchronize);

private:
    void post(const char *name, const Value &payload, bool synchronize);

    NotificationSink &sink_;
    UserDefaults &defaults_;
};

} // namespace vistrel
