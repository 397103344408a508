#pragma once
// The view that shows a surface's frames: a raster Qt widget in windows (KyCoreSurfaceView), an
// offscreen one for exports and tests (KyCoreOffscreenPresenter). The surface model calls it
// only on the main thread; a presenter attaches itself with KyCoreSurface::setPresenter and
// detaches (setPresenter(nullptr)) before it goes.
#include "platform/foundation/Geometry.h"

#include <QImage>

#include <optional>

namespace vistrel {

class KyCoreSurfacePresenter {
public:
    virtual ~KyCoreSurfacePresenter() = default;

    // The surface needs display: arrange for KyCoreSurface::displayIfNeeded() to run soon on the
    // main thread (a widget schedules a repaint; the offscreen presenter draws at once).
    virtual void scheduleDisplay() = 0;
    // Inside a draw pass: the pixels of the part of the frame the view shows, bottom row of the
    // view at the image's bottom (Qt's row 0 is the view's top). Its size is the view size times
    // the render scale; a presenter stretches it over the view.
    virtual void presentFrame(const QImage &pixels) = 0;

    // Whether the view is on screen (the surface does not reshape a hidden view).
    virtual bool isShowing() const { return true; }
    // The surface's cursor, cursor hiding, drag types or mouse tracking changed.
    virtual void cursorChanged() {}
    virtual void setCursorHidden(bool) {}
    virtual void dragTypesChanged() {}
    virtual void setTracksMouse(bool) {}
    // The mouse pointer's position now, wherever it is, in view coordinates (y up); none when the
    // system cannot tell.
    virtual std::optional<KyPoint> pointerLocation() const { return std::nullopt; }
};

} // namespace vistrel
