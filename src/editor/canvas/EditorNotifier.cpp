/*
 * Turns the editor's events into posts on a NotificationSink. Photo and set edits go through
 * postEdit, where LiveUpdateRule picks the notification name and whether the payload goes with it.
 * The remaining calls post a fixed suite notification directly. Every post goes through post(),
 * which first synchronises the user defaults when asked to.
 */
#include "editor/canvas/EditorNotifier.h"

#include "library/SuiteNotifications.h"
#include "editor/canvas/NotificationSink.h"
#include "platform/foundation/UserDefaults.h"

namespace vistrel {

EditorNotifier::EditorNotifier(NotificationSink &sink, UserDefaults &defaults) : sink_(sink), defaults_(defaults) {}

void EditorNotifier::post(const char *name, const Value &payload, bool synchronize)
{
    if (synchronize)
        defaults_.synchronize();
    sink_.post(name, payload);
}

void EditorNotifier::postEdit(EditorEdit edit, const Value &payload, bool synchronize)
{
    // liveUpdate is read on every post, so switching it takes effect with the next edit. When the
    // chosen notification carries no payload, an empty Value is sent in its place.
    const LiveUpdateRule::Choice choice = LiveUpdateRule::notificationFor(edit, defaults_.boolForKey("liveUpdate"));
    post(choice.name, choice.carriesPayload ? payload : Value(), synchronize);
}

void EditorNotifier::photoAdded(const Value &record)
{
    // Built as {kNewProperties: record}; photoUpdated adds kId beside it, while photoRemoved and
    // photoToFront send kId alone.
    postEdit(EditorEdit::PhotoAdded, Value::dictionary({{SuiteNotifications::kNewProperties, record}}), true);
}

void EditorNotifier::photoUpdated(const Value &photoId, const Value &record)
{
    postEdit(EditorEdit::PhotoPropertyChanged,
             Value::dictionary({{SuiteNotifications::kId, photoId}, {SuiteNotifications::kNewProperties, record}}),
             false);
}

void EditorNotifier::photoRemoved(const Value &photoId)
{
    postEdit(EditorEdit::PhotoRemoved, Value::dictionary({{SuiteNotifications::kId, photoId}}), false);
}

void EditorNotifier::photoToFront(const Value &photoId)
{
    postEdit(EditorEdit::PhotoSelected, Value::dictionary({{SuiteNotifications::kId, photoId}}), true);
}

void EditorNotifier::rearranged(bool synchronize) { postEdit(EditorEdit::Rearranged, Value(), synchronize); }

void EditorNotifier::batchEnded() { postEdit(EditorEdit::BatchEnded, Value(), true); }

void EditorNotifier::photoSetUpdated(bool synchronize) { postEdit(EditorEdit::PhotoSetChanged, Value(), synchronize); }

// The heartbeat bypasses the live-update rule and never synchronises.
void EditorNotifier::editorAlive() { post(SuiteNotifications::kEditorAlive, Value(), false); }

void EditorNotifier::editingEnded() { post(SuiteNotifications::kEditingEnded, Value(), true); }

void EditorNotifier::statusItemUpdated() { post(SuiteNotifications::kMenuItemPreferenceUpdated, Value(), true); }

void EditorNotifier::changerUpdated() { post(SuiteNotifications::kChangerUpdate, Value(), true); }

void EditorNotifier::spyUpdated() { post(SuiteNotifications::kSpyUpdate, Value(), true); }

void EditorNotifier::qualityUpdated() { post(SuiteNotifications::kQualityUpdate, Value(), true); }

} // namespace vistrel
