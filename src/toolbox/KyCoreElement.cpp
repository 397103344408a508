/*
 * Keeps an element's cached rendering and its interaction flags. renderElement takes the surface
 * lock and returns cache_ unless the element is marked or has no cache; otherwise it calls the
 * virtual render(), keeps the result only when doCache_ is set, and clears the mark. cache_ is
 * read and written under the surface lock, the surface and delegate pointers under refsMutex_, and
 * the flags are atomics. The hover, drop and selection hooks fire only when the flag actually
 * flips.
 */
#include "toolbox/KyCoreElement.h"

#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreElementDelegate.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreSurface.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace vistrel {

namespace {
const char *const kNotImplemented = "CoreElement not implemented correctly";
}

// The check is on the member, since the parameter has already been moved from; a null surface
// throws before the element can be used.
KyCoreElement::KyCoreElement(std::shared_ptr<KyCoreSurface> surface) : surface_(std::move(surface))
{
    if (!surface_)
        throw KyCoreException(kNotImplemented, "CoreElement objects should be initted using the "
                                               "-(id)initWithSurface:(CoreSurface*)_surface method");
}

KyCoreElement::~KyCoreElement() = default;

Image KyCoreElement::renderElement()
{
    // Any element that also derives from KyCoreAdditiveElementProtocol is rejected here, before
    // any lock is taken or render() runs.
    if (dynamic_cast<KyCoreAdditiveElementProtocol *>(this))
        throw KyCoreException("CoreElement usage implemented correctly",
                              "-renderElement method may not be called for element implementing the "
                              "KyCoreAdditiveElementProtocol");
    // The local copy keeps the surface alive while its lock is held, even if setSurface swaps
    // surface_ meanwhile.
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return Image();
    std::lock_guard lock(s->surfaceLock());
    // With doCache_ false, cache_ stays null, so every call renders again even when the element is
    // not marked.
    if (!requiresRendering_.load() && !cache_.isNull())
        return cache_;
    // The engine's images are already flat recipes: the toolbox's flatten step returns its
    // argument unchanged, so it is left out here.
    Image image = render();
    // The image is returned either way; only the copy kept for later depends on doCache_.
    cache_ = doCache_.load() ? image : Image();
    // Reached only after render() returns, so a render() that throws leaves the element marked.
    requiresRendering_.store(false);
    return image;
}

Image KyCoreElement::render()
{
    throw KyCoreException(kNotImplemented, "-(CIImage*)render method not implemented");
}

void KyCoreElement::surfaceBoundsUpdated()
{
    setRequiresRendering();
}

void KyCoreElement::setRequiresRendering()
{
    // The flag is set before the surface is told, so the surface sees it when it reacts.
    requiresRendering_.store(true);
    if (std::shared_ptr<KyCoreSurface> s = surface())
        s->setCoreElementNeedsDisplay(this);
}

std::shared_ptr<KyCoreSurface> KyCoreElement::surface() const
{
    std::lock_guard lock(refsMutex_);
    return surface_;
}

void KyCoreElement::setSurface(std::shared_ptr<KyCoreSurface> surface)
{
    std::shared_ptr<KyCoreSurface> old;
    {
        std::lock_guard lock(refsMutex_);
        // The old surface is moved out under the mutex but released after it, once the block ends.
        old = std::exchange(surface_, std::move(surface));
    }
    // `old` is released here, outside the mutex (it may be the surface's last owner).
}

bool KyCoreElement::hit(KyPoint)
{
    return false;
}

void KyCoreElement::mouseIn()
{
    // exchange returns the previous value, so repeated mouseIn calls fire mouseInStateChanged
    // once, on the false-to-true flip.
    if (!mouseIn_.exchange(true))
        mouseInStateChanged();
}

void KyCoreElement::mouseOut()
{
    if (mouseIn_.exchange(false))
        mouseInStateChanged();
}

void KyCoreElement::dropHoveringIn()
{
    if (!dropHovering_.exchange(true))
        dropHoveringStateChanged();
}

void KyCoreElement::dropHoveringOut()
{
    if (dropHovering_.exchange(false))
        dropHoveringStateChanged();
}

void KyCoreElement::mouseDown(KyPoint point)
{
    lastMouseDown_ = point;
    // shared_from_this requires the element to be owned by a std::shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    if (std::shared_ptr<KyCoreSurface> s = surface())
        s->coreElementRequestSelection(shared_from_this());
}

void KyCoreElement::setSelected(bool selected)
{
    // The hook runs only when the stored value changes; setting the same value twice fires
    // nothing.
    if (selected_.exchange(selected) != selected)
        selectedStateChanged();
}

void KyCoreElement::setDoCache(bool doCache)
{
    std::shared_ptr<KyCoreSurface> s = surface();
    // Without a surface there is no surface lock to take, so the value is stored directly.
    if (!s) {
        doCache_.store(doCache);
        return;
    }
    std::lock_guard lock(s->surfaceLock());
    doCache_.store(doCache);
}

void KyCoreElement::dropCaches()
{
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s) {
        cache_ = Image();
        return;
    }
    std::lock_guard lock(s->surfaceLock());
    cache_ = Image();
}

std::optional<KyCoreElement::Coverage> KyCoreElement::coverage()
{
    return std::nullopt;
}

bool KyCoreElement::hasCachedImage() const
{
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return !cache_.isNull();
    std::lock_guard lock(s->surfaceLock());
    return !cache_.isNull();
}

void KyCoreElement::setDelegate(std::weak_ptr<KyCoreElementDelegate> delegate)
{
    std::lock_guard lock(refsMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<KyCoreElementDelegate> KyCoreElement::delegate() const
{
    std::lock_guard lock(refsMutex_);
    // lock() yields null once the delegate has been destroyed.
    return delegate_.lock();
}

std::string KyCoreElement::description() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void *>(this));
    int status = 0;
    // With a null buffer, __cxa_demangle allocates the result with malloc, hence std::free below.
    // On failure it returns null with a nonzero status, and the mangled name is used instead. An
    // example result is "<vistrel::KyCoreRubberBouncePointer: 0x…>".
    char *demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
    std::free(demangled);
    return "<" + name + ": " + address + ">";
}

} // namespace vistrel
