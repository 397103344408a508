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
};

} // namespace vistrel
