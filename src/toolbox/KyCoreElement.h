#pragma once
// KyCoreElement: the base class of everything a KyCoreSurface draws (photos, previews, the
// camera element and, through KyCoreEffect, every animated effect).
//
// An element renders itself into an image in the surface's render space (render(), overridden by
// every subclass) or, adopting KyCoreAdditiveElementProtocol, transforms what lies below it. The
// base keeps the element's cached rendering and its interaction state, and offers hooks that the
// surface calls on mouse, hover, drop, selection, size and removal events. A subclass that
// overrides a hook where the base does work (mouseDown selects, surfaceBoundsUpdated marks for
// rendering, dropCaches frees the cache) calls the base to keep that work. Every change to what
// an element shows ends with setRequiresRendering().
//
// Ownership: elements live in std::shared_ptr (make them with std::make_shared). An element
// keeps its surface alive until it is destroyed; the surface keeps the elements on its layers
// alive; KyCoreSurface::prepareEnd breaks the circle. The delegate is a weak reference.
//
// Threads:
//   - render() runs with the surface lock held (renderElement takes it; the draw pass holds it);
//     subclasses may take it again (it is recursive).
//   - setRequiresRendering() may be called from any thread and takes no lock itself (the surface
//     then marks the layer under its lock).
//   - setDoCache(), dropCaches() and renderElement() take the surface lock.
//   - The mouse and drop hooks run on the main thread; setSelected() and selectedStateChanged()
//     on the thread that changed the selection, with the surface lock held.
#include "platform/foundation/Geometry.h"
#include "platform/image/Image.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vistrel {

class KyCoreSurface;
class KyCoreElementDelegate;

class KyCoreElement : public std::enable_shared_from_this<KyCoreElement> {
public:
    // Binds the element to its surface. A null surface is misuse: raises KyCoreException
    // "CoreElement not implemented correctly".
    explicit KyCoreElement(std::shared_ptr<KyCoreSurface> surface);
    virtual ~KyCoreElement();
    KyCoreElement(const KyCoreElement &) = delete;
    KyCoreElement &operator=(const KyCoreElement &) = delete;

    void setDebugMode(bool debug) { debug_ = debug; }
    bool debugMode() const { return debug_; }

    // The cached rendering: render() again only when the element changed or has no cache.
    // Raises for an additive element; none when the element has no surface.
    virtual Image renderElement();
    // Hook, abstract: the base raises KyCoreException "CoreElement not implemented correctly".
    virtual Image render();
    // What the surface may know of the element's pixels before rendering it, in render space:
    // every pixel the element draws lies inside `extent` (empty: it draws nothing there), and every
    // pixel inside `opaque` it draws opaque (kOpaqueAlpha), whatever lies below. A layer rebuild
    // leaves out an element that the opaque parts of the elements above it on its layer hide
    // entirely: it is neither rendered nor read.
    struct Coverage {
        Rect extent;
        Rect opaque;
    };
    // Hook: the element's coverage now. The base answers none (not known: the element is always
    // drawn and hides nothing); an element answers none whenever it is unsure (translucency,
    // marks of its state, shapes it cannot tell without rendering).
    virtual std::optional<Coverage> coverage();
    // Hook: the surface is about to render the element (a layer rebuild, in drawing order): start
    // reading what the render needs. The base does nothing.
    virtual void readAhead() {}
    // Hook: the surface changed size or moved; the base marks the element for rendering.
    virtual void surfaceBoundsUpdated();
    void setRequiresRendering();
    bool requiresRendering() const { return requiresRendering_.load(); }
    // For the surface's draw pass when it renders the element without renderElement().
    void clearRequiresRendering() { requiresRendering_.store(false); }

    std::shared_ptr<KyCoreSurface> surface() const;
    void setSurface(std::shared_ptr<KyCoreSurface> surface);

    // Hook: does the render-space point hit the element? The base answers false.
    virtual bool hit(KyPoint point);

    void mouseIn();
    void mouseOut();
    virtual void mouseInStateChanged() {}
    void dropHoveringIn();
    void dropHoveringOut();
    virtual void dropHoveringStateChanged() {}
    bool isMouseIn() const { return mouseIn_.load(); }
    bool isDropHovering() const { return dropHovering_.load(); }

    // Hook: the base stores the point and asks the surface to select the element.
    virtual void mouseDown(KyPoint point);
    KyPoint lastMouseDown() const { return lastMouseDown_; }
    virtual void mouseUp() {}
    // Hook: the pointer was dragged while this element is the selection.
    virtual void mouseDragged(KyPoint) {}

    void setSelected(bool selected);
    virtual void selectedStateChanged() {}
    bool isSelected() const { return selected_.load(); }

    // Hook: the surface took the element off its layers (effects stop their thread here).
    virtual void removedFromSurface(KyCoreSurface &) {}
    // Hook for the surface: the element was put on a layer. Internal; effects start their thread.
    virtual void addedToSurface() {}

    void setDoCache(bool doCache);
    bool doCache() const { return doCache_.load(); }
    // Hook: frees the cached rendering (under the surface lock).
    virtual void dropCaches();
    // True when a cached rendering is kept (the draw planner asks).
    bool hasCachedImage() const;

    void setDelegate(std::weak_ptr<KyCoreElementDelegate> delegate);
    std::shared_ptr<KyCoreElementDelegate> delegate() const;

    // Class name and address: unique while the element lives (log lines, draw plans).
    virtual std::string description() const;

private:
    bool debug_ = false;
    std::atomic<bool> doCache_{true};
    std::atomic<bool> requiresRendering_{true};
    Image cache_; // guarded by the surface lock
    std::atomic<bool> selected_{false};
    std::atomic<bool> mouseIn_{false};
    std::atomic<bool> dropHovering_{false};
    KyPoint lastMouseDown_;

    mutable std::mutex refsMutex_; // guards surface_ and delegate_
    std::shared_ptr<KyCoreSurface> surface_;
    std::weak_ptr<KyCoreElementDelegate> delegate_;
};

using KyCoreElementPtr = std::shared_ptr<KyCoreElement>;

} // namespace vistrel
