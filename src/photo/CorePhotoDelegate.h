#pragma once
// CorePhotoDelegate: what a photo element (CorePhoto) tells the object that looks after it (the
// editor's controller; the desktop application sets none). The element holds it as its element
// delegate (KyCoreElement::setDelegate, not retained) and sends a message only when the delegate
// is one of these and answers it (respondsTo...(); the do-nothing defaults then run).
//
//   corePhotoUpdated             after every property change through a setter (after the setter
//                                released the surface lock) and at the end of
//                                updateWithImportedPhotoSource
//   corePhotoRequestSettingsRead after the picture was loaded (inside the render pass, surface lock
//                                held), after every step of a resize or rotate drag, and at the
//                                end of updateWithImportedPhotoSource
//
// Messages arrive on the thread that changed the photo (the main thread in the programs).
#include "toolbox/KyCoreElementDelegate.h"

namespace vistrel {

class CorePhoto;

class CorePhotoDelegate : public KyCoreElementDelegate {
public:
    virtual bool respondsToCorePhotoUpdated() const { return true; }
    virtual void corePhotoUpdated(CorePhoto &) {}
    virtual bool respondsToCorePhotoRequestSettingsRead() const { return true; }
    virtual void corePhotoRequestSettingsRead(CorePhoto &) {}
};

} // namespace vistrel
