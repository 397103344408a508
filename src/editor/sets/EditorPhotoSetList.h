#pragma once
// The photo-set list of the drawer as the editor's controller uses it; plugged into the controller
// (EditorViewController::setPhotoSetList) by the list's own code.
//
// Threads: main thread only.
namespace vistrel {

class EditorPhotoSetList {
public:
    virtual ~EditorPhotoSetList() = default;
    // The store changed behind the list's back (another set made current, a background set).
    virtual void externallyUpdated() = 0;
};

} // namespace vistrel
