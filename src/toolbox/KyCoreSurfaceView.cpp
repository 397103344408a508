/*
 * A Qt widget that presents a surface. The constructor attaches the widget as the surface's
 * presenter and copies the surface's opacity, focus, drop and cursor settings. Resize, move and
 * show events keep the surface's frame equal to the widget's place in its window, with y up. A
 * paint runs the surface's draw pass when needed; that pass hands pixels back through
 * presentFrame, and the paint then stretches them over the widget. Mouse and drag events are
 * turned into view points with y flipped and passed on to the surface.
 */
#include "toolbox/KyCoreSurfaceView.h"

#include "toolbox/KyCoreSurface.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>

namespace vistrel {

KyCoreSurfaceView::KyCoreSurfaceView(std::shared_ptr<KyCoreSurface> surface, QWidget *parent)
    : QWidget(parent), surface_(std::move(surface))
{
    // An opaque surface lets Qt skip erasing the widget, because paintEvent fills every pixel
    // itself, starting with black.
    setAttribute(Qt::WA_OpaquePaintEvent, surface_->isOpaque());
    if (!surface_->isOpaque())
        setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(surface_->acceptsFirstResponder() ? Qt::ClickFocus : Qt::NoFocus);
    const KyRect f = surface_->frame();
    // The widget starts at the surface frame's size, with fractions truncated. The later resize
    // events feed that geometry back to the surface.
    resize(int(f.width()), int(f.height()));
    surface_->setPresenter(this);
    dragTypesChanged();
    cursorChanged();
}

KyCoreSurfaceView::~KyCoreSurfaceView()
{
    // The view detaches only while it is still the presenter, so it never clears a view attached
    // to the surface after it.
    if (surface_->presenter() == this)
        surface_->setPresenter(nullptr);
}

KyPoint KyCoreSurfaceView::viewPoint(const QPointF &p) const
{
    // The y axis is flipped: with a height of 200, Qt's y of 30 becomes 170.
    return KyPoint(float(p.x()), float(height() - p.y()));
}

void KyCoreSurfaceView::updateSurfaceFrame()
{
    // The frame in window coordinates, y up.
    const QPoint inWindow = mapTo(window(), QPoint(0, 0));
    // The window's bottom edge is y = 0. In a window 600 high, a widget at Qt y 100 and 200 high
    // ends at 300, so its frame y is 600 − 300 = 300.
    const float y = float(window()->height() - (inWindow.y() + height()));
    const KyRect frame(float(inWindow.x()), y, float(width()), float(height()));
    // The frame is passed on only when it differs, so a move that leaves it the same triggers no
    // setFrame.
    if (!(frame == surface_->frame()))
        surface_->setFrame(frame);
}

void KyCoreSurfaceView::scheduleDisplay()
{
    // Qt merges repeated update() calls into one paint event.
    update();
}

void KyCoreSurfaceView::setBackdrop(const QImage &backdrop)
{
    backdrop_ = backdrop;
    update();
}

void KyCoreSurfaceView::presentFrame(const QImage &pixels)
{
    pixels_ = pixels;
    update();
}

bool KyCoreSurfaceView::isShowing() const
{
    return isVisible();
}

void KyCoreSurfaceView::cursorChanged()
{
    if (auto c = surface_->cursor())
        setCursor(*c);
    else
        unsetCursor();
}

void KyCoreSurfaceView::setCursorHidden(bool hidden)
{
    // Showing the cursor again restores the surface's own cursor, or the default one when the
    // surface has none.
    if (hidden)
        setCursor(Qt::BlankCursor);
    else
        cursorChanged();
}

void KyCoreSurfaceView::dragTypesChanged()
{
    setAcceptDrops(surface_->acceptFileNameDrop());
}

void KyCoreSurfaceView::setTracksMouse(bool on)
{
    setMouseTracking(on);
}

void KyCoreSurfaceView::paintEvent(QPaintEvent *)
{
    // The draw pass is run here, inside the paint event. It delivers its frame through
    // presentFrame, which fills pixels_ before it is drawn below.
    if (surface_->needsDisplay() || pixels_.isNull())
        surface_->drawRect();
    QPainter painter(this);
    if (surface_->isOpaque()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        // Source mode replaces what the widget held with clear pixels or the backdrop. Only the
        // frame itself is blended over them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (backdrop_.isNull())
            painter.fillRect(rect(), Qt::transparent);
        else
            painter.drawImage(QRectF(rect()), backdrop_);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (pixels_.isNull())
        return;
    // Quality 1 and 2 render fewer pixels (retina more): they are stretched over the view.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, pixels_.size() != size());
    painter.drawImage(QRectF(rect()), pixels_);
}

void KyCoreSurfaceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSurfaceFrame();
}

void KyCoreSurfaceView::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateSurfaceFrame();
}

void KyCoreSurfaceView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The frame is refreshed before viewDidMoveToWindow, so the reshape it runs sees the widget's
    // current geometry.
    updateSurfaceFrame();
    surface_->viewDidMoveToWindow(true);
}

void KyCoreSurfaceView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    surface_->viewWillMoveToWindow();
}

void KyCoreSurfaceView::mousePressEvent(QMouseEvent *event)
{
    // Only the left button is tracked. While pressed_ is set, moves are sent to the surface as
    // drags.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    surface_->mouseDown(viewPoint(event->position()));
}

std::optional<KyPoint> KyCoreSurfaceView::pointerLocation() const
{
    // This always returns a point, even when the pointer is outside the widget; such a point lies
    // outside the view's bounds.
    return viewPoint(QPointF(mapFromGlobal(QCursor::pos())));
}

void KyCoreSurfaceView::mouseMoveEvent(QMouseEvent *event)
{
    // The pointer location is stored on every move, whether or not a button is down.
    surface_->setPointerLocation(viewPoint(event->position()));
    if (pressed_)
        surface_->mouseDragged(viewPoint(event->position()));
    else
        surface_->mouseMoved(viewPoint(event->position()));
}

void KyCoreSurfaceView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    surface_->mouseUp(viewPoint(event->position()));
}

void KyCoreSurfaceView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    surface_->mouseEntered();
}

void KyCoreSurfaceView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    surface_->mouseExited();
}

void KyCoreSurfaceView::dragEnterEvent(QDragEnterEvent *event)
{
    // The drag is read once here. It is marked as a copy when the source offers copying, and it is
    // accepted only when the surface answers 1.
    const bool copy = event->possibleActions() & Qt::CopyAction;
    drag_ = KyCoreDrag::fromMimeData(*event->mimeData(), copy, viewPoint(event->position()));
    if (surface_->draggingEntered(drag_) == 1) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void KyCoreSurfaceView::dragMoveEvent(QDragMoveEvent *event)
{
    // Only the location is updated; the rest of the drag read on entry is kept.
    drag_.location = viewPoint(event->position());
    surface_->setPointerLocation(drag_.location);
    if (surface_->draggingUpdated(drag_) == 1) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void KyCoreSurfaceView::dragLeaveEvent(QDragLeaveEvent *event)
{
    surface_->draggingExited(drag_);
    event->accept();
}

void KyCoreSurfaceView::dropEvent(QDropEvent *event)
{
    drag_.location = viewPoint(event->position());
    surface_->performDragOperation(drag_);
    // The drop is always reported to Qt as an accepted copy.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace vistrel
