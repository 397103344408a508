/*
 * Places a widget by its centre, width and rotation in y-up window coordinates, and turns mouse
 * drags into moves, resizes or turns. The unrotated frame (origin and size) and the rotation are
 * the whole state; every change goes through applyGeometry, which sets the Qt geometry to the
 * turned frame's bounding box, flipped into the superview's y-down coordinates. Changing size or
 * rotation first reads the centre and then restores it with setCenter, which shifts only the
 * origin. A press records the centre, pointer, rotation and frame, and picks the kind of drag from
 * where it lands in own coordinates; each drag step works from those press-time values.
 */
#include "toolbox/KyView.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {

constexpr float kMinimumWidth = 30.0f;
// Degrees per radian: dividing degrees by it gives radians, and multiplying radians by it gives
// degrees.
constexpr double kDegrees = 180.0 / M_PI;

// (x, y) turned counter-clockwise by `degrees`.
KyPoint turned(KyPoint p, double degrees)
{
    const double r = degrees / kDegrees;
    const double c = std::cos(r), s = std::sin(r);
    // Standard 2D rotation; for example, (50, 25) turned by 90 gives (-25, 50).
    return KyPoint(float(p.x * c - p.y * s), float(p.x * s + p.y * c));
}

double distance(KyPoint a, KyPoint b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); }

bool inside(KyPoint p, const KyRect &r) { return p.x >= r.x() && p.x < r.maxX() && p.y >= r.y() && p.y < r.maxY(); }

// The bearing of `p` seen from `c`, in degrees: 0 straight up, 90 to the right, growing clockwise
// up to 270 on the left; none when the two coincide.
std::optional<double> bearing(KyPoint p, KyPoint c)
{
    const double d = distance(p, c);
    if (!(d > 0))
        return std::nullopt;
    // asin of the horizontal share gives -90…90, and points below the centre (y up) are mirrored
    // to 180 - b. A point straight to the right gives 90; one straight below gives 180.
    double b = std::asin(std::clamp((double(p.x) - c.x) / d, -1.0, 1.0)) * kDegrees;
    if (c.y > p.y)
        b = 180 - b;
    return b;
}

} // namespace

KyView::KyView(float width, float height, KyPoint center, float rotation, QWidget *referencingView, QWidget *parent)
    : QWidget(parent), frame_(0, 0, width, height), rotation_(rotation)
{
    // Lays the widget out with the origin at (0, 0) first, so the centre can be measured and the
    // origin then shifted by the difference.
    applyGeometry();
    const KyPoint now = centerWithReferencingView(referencingView);
    setFrameOrigin(KyPoint(frame_.x() + center.x - now.x, frame_.y() + center.y - now.y));
}

KyView *KyView::viewWithWidthHeightCenterAndRotationReferencingView(float width, float height, KyPoint center,
                                                                    float rotation, QWidget *referencingView,
                                                                    QWidget *parent)
{
    return new KyView(width, height, center, rotation, referencingView, parent);
}

KyPoint KyView::superviewOffset() const
{
    const QWidget *super = parentWidget();
    if (!super)
        return KyPoint();
    const QWidget *top = window();
    if (super == top)
        return KyPoint();
    const QPoint bottomLeft = super->mapTo(top, QPoint(0, super->height()));
    // Flips Qt's y-down position to y up: a window height of 500 and a lower-left corner at Qt
    // (20, 400) give (20, 100).
    return KyPoint(float(bottomLeft.x()), float(top->height() - bottomLeft.y()));
}

KyPoint KyView::centerWithReferencingView(const QWidget *view) const
{
    const KyPoint middle = turned(KyPoint(frame_.width() / 2, frame_.height() / 2), rotation_);
    const KyPoint offset = superviewOffset();
    KyPoint c(frame_.x() + middle.x + offset.x, frame_.y() + middle.y + offset.y);
    if (view && view != parentWidget()) {
        // The reference view's frame origin (y up in its own superview).
        const QWidget *refSuper = view->parentWidget();
        // geometry().bottom() is top + height - 1, so this is the distance from the view's bottom
        // edge to its superview's bottom: superview height 300, top 100 and height 50 give 150.
        const float refY = refSuper ? float(refSuper->height() - view->geometry().bottom() - 1) : 0.0f;
        c.x += float(view->x());
        c.y += refY;
    }
    return c;
}

KyPoint KyView::center() const { return centerWithReferencingView(parentWidget()); }

void KyView::setCenter(KyPoint center)
{
    const KyPoint now = this->center();
    setFrameOrigin(KyPoint(frame_.x() + center.x - now.x, frame_.y() + center.y - now.y));
}

void KyView::setWidth(float width)
{
    if (!(width >= kMinimumWidth))
        return;
    const KyPoint c = center();
    // A 100 × 50 frame asked for width 60 keeps aspect 2 and gets height 30.
    const float aspect = frame_.width() / frame_.height();
    const float height = width / aspect;
    if (!std::isfinite(height))
        return; // a view without height has no aspect ratio to hold
    frame_.size = KySize(width, height);
    applyGeometry();
    // Resizing about the origin moves the middle; this puts the centre back.
    setCenter(c);
}

void KyView::setRotation(float degrees)
{
    const KyPoint c = center();
    rotation_ = degrees;
    applyGeometry();
    setCenter(c);
}

// So 0.7 and -0.5 clear the flag, and 1.5 sets it.
void KyView::setCanDrag(float canDrag) { canDrag_ = std::trunc(canDrag) != 0; }

void KyView::setFrameOrigin(KyPoint origin)
{
    frame_.origin = origin;
    applyGeometry();
}

void KyView::applyGeometry()
{
    // The bounding box of the turned frame, in the superview's Qt coordinates (y down).
    const KyPoint corners[] = {KyPoint(0, 0), KyPoint(frame_.width(), 0), KyPoint(0, frame_.height()),
                               KyPoint(frame_.width(), frame_.height())};
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (KyPoint corner : corners) {
        const KyPoint p = turned(corner, rotation_);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int superHeight = parentWidget() ? parentWidget()->height() : 0;
    // Converts to Qt's y-down coordinates: superview height 400, frame y 100 and a turned top at
    // 50 give top 250. floor and ceil make the integer box cover the fractional extent.
    const float top = float(superHeight) - (frame_.y() + maxY);
    setGeometry(QRect(int(std::floor(frame_.x() + minX)), int(std::floor(top)),
                      int(std::ceil(maxX - minX)), int(std::ceil(maxY - minY))));
}

KyPoint KyView::windowLocation(const QMouseEvent *event) const
{
    const QPointF p = event->scenePosition();
    return KyPoint(float(p.x()), float(window()->height() - p.y()));
}

void KyView::mouseDownAt(KyPoint location)
{
    mouseDownCenter_ = center();
    mouseDownMouseLocation_ = location;
    mouseDownRotation_ = rotation_;
    mouseDownFrame_ = frame_;

    // The location in the view's own coordinates.
    const KyPoint offset = superviewOffset();
    // Removes the superview offset and the frame origin, then turns back by -rotation, so the hit
    // tests work on the unrotated rects.
    const KyPoint inSuper(location.x - offset.x - frame_.x(), location.y - offset.y - frame_.y());
    const KyPoint own = turned(inSuper, -rotation_);
    dragResize_ = inside(own, resizeRect_);
    dragRotate_ = inside(own, rotateRect_);
}

void KyView::mouseDraggedTo(KyPoint location)
{
    if (!canDrag_)
        return;
    const KyPoint c = mouseDownCenter_, m = mouseDownMouseLocation_;
    if (dragRotate_) {
        // A press or a pointer on the centre itself gives no direction: that step turns nothing.
        const std::optional<double> from = bearing(m, c), to = bearing(location, c);
        if (!from || !to)
            return;
        // Bearings grow clockwise while rotation turns counter-clockwise, hence the subtraction:
        // rotation 10, press bearing 90 and pointer bearing 120 give -20, which wraps to 340.
        const double a0 = *from < 0 ? *from + 360 : *from;
        double r = mouseDownRotation_ + a0 - *to;
        if (r < 0)
            r += 360;
        else if (r > 360)
            r -= 360;
        setRotation(float(r));
        viewDragRotated();
    } else if (dragResize_) {
        const double pressDistance = distance(m, c);
        if (!(pressDistance > 0))
            return;
        // Scales the press-time width by the ratio of the pointer's current distance from the
        // centre to its press distance: width 100, pressed 50 away and now 75 away gives 150.
        // setWidth may refuse the result.
        setWidth(float(distance(location, c) * (mouseDownFrame_.width() / pressDistance)));
        setCenter(c);
        viewDragResized();
    } else {
        // The centre follows the pointer's displacement since the press, clamped to the
        // superview's extent in window coordinates.
        KyPoint next(c.x + location.x - m.x, c.y + location.y - m.y);
        if (const QWidget *super = parentWidget()) {
            const KyPoint offset = superviewOffset();
            next.x = std::clamp(next.x, offset.x, offset.x + float(super->width()));
            next.y = std::clamp(next.y, offset.y, offset.y + float(super->height()));
        }
        setCenter(next);
        viewDragMoved();
    }
}

void KyView::mousePressEvent(QMouseEvent *event) { mouseDownAt(windowLocation(event)); }

void KyView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        mouseDraggedTo(windowLocation(event));
}

void KyView::mouseReleaseEvent(QMouseEvent *event) { mouseUpAt(windowLocation(event)); }

} // namespace vistrel
