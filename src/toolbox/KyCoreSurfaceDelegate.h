#pragma once
// What a surface tells its owner (the editor's controller, the desktop application's controller,
// the splash window). The surface keeps the delegate as a weak reference: a callback queued for
// the main thread is dropped when the delegate is gone by the time it runs.
//
// Every callback is optional. A delegate "answers" a callback when respondsTo() says so; the
// default answers all of them with the do-nothing bodies below, so a delegate overrides only what
// it needs, and overrides respondsTo() only where not answering changes the surface's behaviour:
//
//   - SurfaceShouldAccept: a drag is accepted only when answered and the answer is true (the
//     default body answers false, which refuses every drag just as not answering does).
//   - SurfaceEndedReceiveDrop / SurfaceReceivedDrop: only when answered does the element under
//     the drag get dropHoveringOut before the callback. A drop counts as done either way.
//   - SurfaceHasDrawn / SurfaceDidBecomeEmpty: queued for the main thread only when answered.
//
// Threads: every callback arrives on the main thread, except the selection callbacks, which run
// on the thread that changed the selection, with the surface lock held. Points are in render
// space.
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <string>

namespace vistrel {

class KyCoreSurface;
class KyCoreElement;

class KyCoreSurfaceDelegate {
public:
    enum class Callback {
        SurfaceHasDrawn,
        HadMouseDown,
        HadMouseUp,
        DidSelectCoreElement,
        DidDeselectCoreElement,
        SurfaceDidBecomeEmpty,
        SurfaceShouldAccept,
        CouldReceiveDropAtElement,
        SurfaceEndedReceiveDrop,
        SurfaceReceivedDrop,
    };

    virtual ~KyCoreSurfaceDelegate() = default;
    virtual bool respondsTo(Callback) const { return true; }

    // After every draw pass: before the pass returns with synchronousDelegateCalls, else on a
    // later turn of the main loop.
    virtual void surfaceHasDrawn(KyCoreSurface &) {}
    virtual void surfaceHadMouseDownAtPoint(KyCoreSurface &, KyPoint) {}
    virtual void surfaceHadMouseUpAtPoint(KyCoreSurface &, KyPoint) {}
    virtual void surfaceDidSelectCoreElement(KyCoreSurface &, const std::shared_ptr<KyCoreElement> &) {}
    virtual void surfaceDidDeselectCoreElement(KyCoreSurface &, const std::shared_ptr<KyCoreElement> &) {}
    // Queued for the main thread whenever a removal leaves the surface without elements.
    virtual void surfaceDidBecomeEmpty(KyCoreSurface &) {}
    // A drag entered; `item` is the "VLPhoto" property list or the list of file paths, `type`
    // the matching KyCoreDrag type name. True accepts it as a copy.
    virtual bool surfaceShouldAcceptType(KyCoreSurface &, const Value & /*item*/, const std::string & /*type*/)
    {
        return false;
    }
    // The element under an accepted file drag changed (null: empty space).
    virtual void surfaceCouldReceiveDropAtElement(KyCoreSurface &, const std::shared_ptr<KyCoreElement> &) {}
    virtual void surfaceEndedReceiveDrop(KyCoreSurface &) {}
    virtual void surfaceReceivedDropOfItemTypeOnElementAtPoint(KyCoreSurface &, const Value & /*item*/,
                                                             const std::string & /*type*/,
                                                             const std::shared_ptr<KyCoreElement> & /*element*/,
                                                             KyPoint /*point*/)
    {
    }
};

} // namespace vistrel
