#include "desktop/DesktopSurfaceView.h"

#include "toolbox/KyCoreSurface.h"

#include <QPainter>

namespace vistrel {

DesktopSurfaceView::DesktopSurfaceView(std::shared_ptr<KyCoreSurface> surface, QWidget *parent)
    : KyCoreSurfaceView(std::move(surface), parent)
{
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
