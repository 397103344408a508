#pragma once
// The preferences window as the editor's controller uses it. Built apart and plugged into the
// controller (EditorViewController::setPreferences); without one "openPreferences:" and
// "openAutoSetChanger:" stay disabled.
//
// Threads: main thread only.
namespace vistrel {

class EditorPreferences {
public:
    virtual ~EditorPreferences() = default;
    // Shows the window on its General pane.
    virtual void show() = 0;
    // ... on the photo-set changer pane.
    virtual void showSetChanger() = 0;
    // ... on the editor pane.
    virtual void showVistrelEditor() = 0;
    // The window exists and is on the screen (also while it fades out).
    virtual bool visible() const = 0;
    virtual void close() = 0;
};

} // namespace vistrel
