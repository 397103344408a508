#pragma once
// The photo inspector (PhotoInfo) as the editor's controller uses it. The inspector's window and
// controls are built apart and plugged into the controller (EditorViewController::setPhotoInfo);
// without one the controller shows no inspector and "showPhotoInfo:" stays disabled.
//
// Threads: main thread only.
#include "platform/foundation/Value.h"

#include <memory>

namespace vistrel {

class CorePhoto;

class PhotoInfo {
public:
    virtual ~PhotoInfo() = default;
    // The photo the inspector shows and edits; null clears it.
    virtual void setSelectedPhoto(const std::shared_ptr<CorePhoto> &photo) = 0;
    // Shows the inspector's panel.
    virtual void show() = 0;
    // The shown photo changed outside the inspector (its picture loaded, a resize or turn).
    virtual void readUpdatedPhotoSettings() = 0;
    // Takes the panel off the screen.
    virtual void closePanel() = 0;
    // The panel is on the screen; its opacity (0 to 1), which the editor lowers while the user
    // holds the mouse on the canvas.
    virtual bool isPanelVisible() const { return false; }
    virtual void setPanelAlpha(float alpha) { (void)alpha; }
    // For the test interface: whether the panel is open and what its controls show (null: nothing
    // to tell).
    virtual Value stateDescription() const { return Value(); }
};

} // namespace vistrel
