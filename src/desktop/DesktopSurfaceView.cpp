#include "desktop/DesktopSurfaceView.h"

#include "desktop/DesktopFrameGroup.h"
#include "toolbox/KyCoreSurface.h"

#include <QPainter>
#include <QWindow>

#include <utility>

namespace vistrel {

DesktopSurfaceView::DesktopSurfaceView(std::shared_ptr<KyCoreSurface> surface, QWidget *parent)
    : KyCoreSurfaceView(std::move(surface), parent)
{
}

DesktopSurfaceView::~DesktopSurfaceView()
{
    leaveGroup();
}

void DesktopSurfaceView::holdNextFrame(const std::shared_ptr<DesktopFrameGroup> &group)
{
    leaveGroup();
    // A window the system does not expose (covered, or not mapped yet) is not painted, so it would
    // never present its frame: the others do not wait for it.
    const QWindow *handle = window()->windowHandle();
    if (!group || !isVisible() || !handle || !handle->isExposed())
        return;
    group_ = group;
    member_ = group->join();
}

void DesktopSurfaceView::leaveGroup()
{
    if (group_)
        group_->leave(member_);
    group_.reset();
    held_ = QImage();
}

void DesktopSurfaceView::presentFrame(const QImage &pixels)
{
    if (group_) {
        held_ = pixels;
        if (group_->frameReady(member_, [this] {
                group_.reset();
                KyCoreSurfaceView::presentFrame(std::exchange(held_, QImage()));
                repaint();
            }))
            return;
        group_.reset();
        held_ = QImage();
    }
    KyCoreSurfaceView::presentFrame(pixels);
}

void DesktopSurfaceView::hideEvent(QHideEvent *event)
{
    leaveGroup();
    KyCoreSurfaceView::hideEvent(event);
}

void DesktopSurfaceView::setBackdrop(const QImage &backdrop)
{
    backdrop_ = backdrop;
    update();
}

void DesktopSurfaceView::paintEvent(QPaintEvent *)
{
    if (surface()->needsDisplay() || shownPixels().isNull())
        surface()->drawRect();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (backdrop_.isNull())
        painter.fillRect(rect(), Qt::transparent);
    else
        painter.drawImage(QRectF(rect()), backdrop_);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QImage &pixels = shownPixels();
    if (pixels.isNull())
        return;
    // Quality 1 and 2 render fewer pixels (retina more): they are stretched over the view.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, pixels.size() != size());
    painter.drawImage(QRectF(rect()), pixels);
}

} // namespace vistrel
