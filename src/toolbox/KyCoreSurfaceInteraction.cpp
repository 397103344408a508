// The surface's answers to the mouse and to drags: hit testing, the selection, the cursor, the
// pointer location and drops.
#include "toolbox/KyCoreSurfacePrivate.h"

#include "platform/foundation/MainThread.h"
#include "toolbox/KyCoreSurfacePresenter.h"

namespace vistrel {

using namespace kycoresurface;

// ── Interaction ────────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setDisableInteraction(bool disable) { d->disableInteraction.store(disable); }
bool KyCoreSurface::disableInteraction() const { return d->disableInteraction.load(); }

// Walks layers from the highest key down, and each layer's list from its last element to its
// first, so the element drawn on top that reports a hit wins. The walk holds renderLock, so it
// cannot run while that lock is already held on this thread.
KyCoreElementPtr KyCoreSurface::determineHitElement(KyPoint point) const
{
    std::lock_guard lock(d->renderLock);
    for (auto layer = d->coreElements.rbegin(); layer != d->coreElements.rend(); ++layer) {
        // A copy of the layer's list is walked.
        const auto list = layer->second;
        for (auto e = list.rbegin(); e != list.rend(); ++e)
            if ((*e)->hit(point))
                return *e;
    }
    // Returned when nothing is hit, including when the surface has no elements.
    return nullptr;
}

bool KyCoreSurface::coreElementRequestSelection(const KyCoreElementPtr &element)
{
    std::lock_guard lock(d->renderLock);
    return coreElementRequestSelectionUnlocked(element);
}

// The caller must hold renderLock. A disabled surface refuses and keeps its selection. Asking for
// the element already selected returns true with no callbacks. Otherwise the old selection is
// cleared and its delegate told first, then the new one is selected. Passing null just clears the
// selection and returns false.
bool KyCoreSurface::coreElementRequestSelectionUnlocked(const KyCoreElementPtr &element)
{
    if (d->disableInteraction.load())
        return false;
    if (element && element == d->selectedElement)
        return true;
    if (d->selectedElement)
        clearSelectionLocked();
    if (!element)
        return false;
    d->selectedElement = element;
    element->setSelected(true);
    surfaceDidSelectCoreElement(element);
    return true;
}

void KyCoreSurface::clearSelectionLocked()
{
    // The caller must ensure a selection exists, since previous is dereferenced below. The field
    // is emptied before the element and delegate are told, so they see no selection.
    KyCoreElementPtr previous = std::move(d->selectedElement);
    d->selectedElement = nullptr;
    previous->setSelected(false);
    surfaceDidDeselectCoreElement(previous);
}

KyCoreElementPtr KyCoreSurface::selectedElement() const
{
    std::lock_guard lock(d->renderLock);
    return d->selectedElement;
}

void KyCoreSurface::surfaceDidSelectCoreElement(const KyCoreElementPtr &element)
{
    // Only a delegate registered for this callback is told. With none, the change goes unreported.
    if (auto dg = delegateFor(int(Callback::DidSelectCoreElement)))
        dg->surfaceDidSelectCoreElement(*this, element);
}

void KyCoreSurface::surfaceDidDeselectCoreElement(const KyCoreElementPtr &element)
{
    if (auto dg = delegateFor(int(Callback::DidDeselectCoreElement)))
        dg->surfaceDidDeselectCoreElement(*this, element);
}

void KyCoreSurface::setCursor(std::optional<QCursor> cursor)
{
    d->cursor = std::move(cursor);
    // The presenter is told to pick up the new cursor. Without a presenter only the stored value
    // changes.
    resetCursorRects();
}

std::optional<QCursor> KyCoreSurface::cursor() const { return d->cursor; }

void KyCoreSurface::resetCursorRects()
{
    if (d->presenter)
        d->presenter->cursorChanged();
}

void KyCoreSurface::setHidesCursor(bool hides) { d->hidesCursor.store(hides); }
bool KyCoreSurface::hidesCursor() const { return d->hidesCursor.load(); }

void KyCoreSurface::mouseEntered()
{
    // The flag is read only on enter and exit. Changing it while the mouse is inside takes effect
    // at the next crossing.
    if (d->hidesCursor.load() && d->presenter)
        d->presenter->setCursorHidden(true);
}

void KyCoreSurface::mouseExited()
{
    if (d->hidesCursor.load() && d->presenter)
        d->presenter->setCursorHidden(false);
}

bool KyCoreSurface::outsideBounds(KyPoint p) const
{
    const KyRect b = surfaceBounds();
    // The far edges count as inside: with a width of 100, x = 100 passes and x = 100.5 fails.
    return p.x < 0 || p.y < 0 || p.x > b.width() || p.y > b.height();
}

void KyCoreSurface::mouseMoved(KyPoint viewPoint)
{
    if (d->disableInteraction.load())
        return;
    mouseMovedInternal(viewPoint);
}

void KyCoreSurface::mouseMovedInternal(KyPoint viewPoint)
{
    const KyPoint p = surfaceQualityUpdatedPoint(viewPoint);
    // A point outside leaves the hover element as it is. No mouseOut is sent on leaving the
    // bounds.
    if (outsideBounds(p))
        return;
    KyCoreElementPtr hit = determineHitElement(p);
    // mouseIn and mouseOut fire only when the element under the pointer changes, not on every
    // move.
    if (hit == d->mouseOverElement)
        return;
    if (KyCoreElementPtr old = std::exchange(d->mouseOverElement, nullptr))
        old->mouseOut();
    if (hit) {
        d->mouseOverElement = hit;
        hit->mouseIn();
    }
}

void KyCoreSurface::mouseDown(KyPoint viewPoint)
{
    if (d->disableInteraction.load())
        return;
    const KyPoint p = surfaceQualityUpdatedPoint(viewPoint);
    if (outsideBounds(p))
        return;
    // A hit element is remembered so that mouseUp reaches it later. It is not selected here.
    if (KyCoreElementPtr hit = determineHitElement(p)) {
        d->mouseDownElement = hit;
        hit->mouseDown(p);
    } else {
        // Clicking empty space clears the selection.
        coreElementRequestSelection(nullptr);
    }
    // The delegate hears of every press inside the bounds, whether or not an element was hit.
    if (auto dg = delegateFor(int(Callback::HadMouseDown)))
        dg->surfaceHadMouseDownAtPoint(*this, p);
}

void KyCoreSurface::mouseDragged(KyPoint viewPoint)
{
    if (d->disableInteraction.load())
        return;
    // Drags go to the selected element, not to the one that got mouseDown. The point is not
    // bounds-checked, so dragging past the edge still reaches it.
    KyCoreElementPtr selected = selectedElement();
    if (!selected)
        return;
    selected->mouseDragged(surfaceQualityUpdatedPoint(viewPoint));
}

void KyCoreSurface::mouseUp(KyPoint viewPoint)
{
    // Not gated by disableInteraction, so an element that received mouseDown gets its mouseUp even
    // if interaction was disabled in between.
    const KyPoint p = surfaceQualityUpdatedPoint(viewPoint);
    if (KyCoreElementPtr down = std::exchange(d->mouseDownElement, nullptr))
        down->mouseUp();
    // Refreshes the hover state at the release point. This is skipped while interaction is
    // disabled.
    mouseMoved(viewPoint);
    if (auto dg = delegateFor(int(Callback::HadMouseUp)))
        dg->surfaceHadMouseUpAtPoint(*this, p);
}

std::optional<KyPoint> KyCoreSurface::pointerLocation() const
{
    // Only on the main thread is the presenter asked for a live position. The result is cached for
    // other threads, which get the last cached value. The cache is also used when the presenter
    // reports none.
    if (isMainThread() && d->presenter) {
        if (std::optional<KyPoint> live = d->presenter->pointerLocation()) {
            d->pointerX.store(live->x);
            d->pointerY.store(live->y);
            d->pointerKnown.store(true);
            return live;
        }
    }
    // Stays empty until a position has been learned here or through setPointerLocation.
    if (!d->pointerKnown.load())
        return std::nullopt;
    return KyPoint(d->pointerX.load(), d->pointerY.load());
}

void KyCoreSurface::setPointerLocation(KyPoint viewPoint)
{
    d->pointerX.store(viewPoint.x);
    d->pointerY.store(viewPoint.y);
    d->pointerKnown.store(true);
}

void KyCoreSurface::setAcceptFileNameDrop(bool accept)
{
    d->acceptFileNameDrop.store(accept);
    // Lets the presenter update the drag types it accepts.
    if (d->presenter)
        d->presenter->dragTypesChanged();
}

bool KyCoreSurface::acceptFileNameDrop() const { return d->acceptFileNameDrop.load(); }

unsigned KyCoreSurface::draggingEntered(const KyCoreDrag &drag)
{
    // Reset before any check, so a refused drag leaves draggingUpdated returning 0.
    d->currentOperation = 0;
    if (!d->acceptFileNameDrop.load() || d->disableInteraction.load())
        return 0;
    // Cleared so that the first update sees a change of element.
    d->dropElement.reset();
    const auto item = drag.item();
    if (!item || !drag.allowsCopy)
        return 0;
    if (auto dg = delegateFor(int(Callback::SurfaceShouldAccept)))
        if (dg->surfaceShouldAcceptType(*this, item->first, item->second))
            d->currentOperation = 1;
    return d->currentOperation;
}

unsigned KyCoreSurface::draggingUpdated(const KyCoreDrag &drag)
{
    // Drags without file names or a copy option keep the answer given at entry.
    if (!drag.fileNames || !drag.allowsCopy)
        return d->currentOperation;
    KyCoreElementPtr hit = determineHitElement(surfaceQualityUpdatedPoint(drag.location));
    KyCoreElementPtr old = d->dropElement.lock();
    // On moving from element A to B, A gets hover-out, B is recorded, the delegate is told of B,
    // and B gets hover-in. When the drag was refused, only the first two steps happen.
    if (hit != old) {
        if (old)
            old->dropHoveringOut();
        d->dropElement = hit;
        if (d->currentOperation == 0)
            return 0;
        if (auto dg = delegateFor(int(Callback::CouldReceiveDropAtElement)))
            dg->surfaceCouldReceiveDropAtElement(*this, hit);
        if (hit)
            hit->dropHoveringIn();
    }
    return d->currentOperation;
}

void KyCoreSurface::draggingExited(const KyCoreDrag &)
{
    // The drop element gets its hover-out only when a delegate is registered for this callback.
    if (auto dg = delegateFor(int(Callback::SurfaceEndedReceiveDrop))) {
        if (KyCoreElementPtr e = d->dropElement.lock())
            e->dropHoveringOut();
        dg->surfaceEndedReceiveDrop(*this);
    }
}

bool KyCoreSurface::performDragOperation(const KyCoreDrag &drag)
{
    const auto item = drag.item();
    // Returns true even when there is no item or no delegate.
    if (!item)
        return true;
    if (auto dg = delegateFor(int(Callback::SurfaceReceivedDrop))) {
        KyCoreElementPtr e = d->dropElement.lock();
        if (e)
            e->dropHoveringOut();
        dg->surfaceReceivedDropOfItemTypeOnElementAtPoint(*this, item->first, item->second, e,
                                                          surfaceQualityUpdatedPoint(drag.location));
    }
    return true;
}

} // namespace vistrel
