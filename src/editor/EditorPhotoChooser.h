#pragma once
// The photo chooser as the editor's lifecycle uses it: once it exists it is plugged into the
// controller (EditorViewController::setPhotoChooser), which closes it with the window and when a
// smart set becomes current.
//
// Threads: main thread only.
namespace vistrel {

class EditorPhotoChooser {
public:
    virtual ~EditorPhotoChooser() = default;
    // Closes the chooser's panel when it is open.
    virtual void closeIfOpened() = 0;
    // The chooser's panel is on the screen; its opacity (0 to 1), which the editor lowers while the
    // user holds the mouse on the canvas.
    virtual bool isPanelVisible() const { return false; }
    virtual void setPanelAlpha(float alpha) { (void)alpha; }
};

} // namespace vistrel
