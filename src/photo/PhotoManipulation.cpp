/*
 * Hit-tests a photo and turns mouse drags into a new position, size or rotation. boxPoint maps a
 * surface point into the photo's box coordinates, and the inside and handle tests all work on that
 * mapped point; hit and gestureAt both start from it. mouseDown captures the record's values and
 * the gesture at the press. mouseDragged then derives every step from that capture and the current
 * pointer, so a press must come before any drag step.
 */
#include "photo/PhotoManipulation.h"

#include "photo/PhotoRecord.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vistrel {

// The scale grows with wide boxes and shrinks with narrow ones, but never below 0.4: outerW 200
// gives 2, 75 gives 1, 40 gives 0.8, and 10 gives 0.4.
float PhotoManipulation::handleScale(float outerW)
{
    if (outerW > 100)
        return outerW / 100;
    if (outerW < 50)
        return outerW > 20 ? outerW / 50 : 0.4f;
    return 1;
}

float PhotoManipulation::handleHalfSize(float outerW)
{
    // For outerW 200 this gives 32, so each handle is a 64-point square.
    return 16 * handleScale(outerW);
}

KyPoint PhotoManipulation::boxPoint(const PhotoGeometry &g, KyPoint p)
{
    // Translate by (-cx, -cy), then turn by -rotation degrees.
    const double tx = double(p.x) - double(g.cx);
    const double ty = double(p.y) - double(g.cy);
    // The angle is negated so that the turn undoes the photo's rotation, and it is converted from
    // degrees to radians for cos and sin.
    const double a = -double(g.rotation) * std::numbers::pi / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    // This is the standard 2D rotation of (tx, ty) by the angle a.
    KyPoint q(float(tx * c - ty * s), float(tx * s + ty * c));
    // The outer box's centre lies half the caption strip below the picture's centre.
    const float d = (g.outerH - g.h) - (g.outerW - g.w);
    // When the box is no taller than its frame needs (d <= 0), there is no strip and no shift.
    if (d > 0)
        q.y += d / 2;
    return q;
}

bool PhotoManipulation::isInside(const PhotoGeometry &g, KyPoint q)
{
    // The edges are inclusive, so a point exactly on the border counts as inside.
    return -g.outerW / 2 <= q.x && q.x <= g.outerW / 2 && -g.outerH / 2 <= q.y && q.y <= g.outerH / 2;
}

bool PhotoManipulation::isInRotateHandle(const PhotoGeometry &g, KyPoint q)
{
    const float r = handleHalfSize(g.outerW);
    // The square is centred on the corner (outerW/2, outerH/2), so half of it lies outside the
    // box.
    return g.outerW / 2 - r <= q.x && q.x <= g.outerW / 2 + r && g.outerH / 2 - r <= q.y && q.y <= g.outerH / 2 + r;
}

bool PhotoManipulation::isInResizeHandle(const PhotoGeometry &g, KyPoint q)
{
    const float r = handleHalfSize(g.outerW);
    // This square is the same size, centred on the corner (outerW/2, -outerH/2).
    return g.outerW / 2 - r <= q.x && q.x <= g.outerW / 2 + r && -g.outerH / 2 - r <= q.y &&
           q.y <= -g.outerH / 2 + r;
}

bool PhotoManipulation::hit(const PhotoGeometry &g, KyPoint p, bool selected)
{
    const KyPoint q = boxPoint(g, p);
    // The box is tested first, so the handles only add the parts that stick out beyond it, and
    // only for a selected photo.
    if (isInside(g, q))
        return true;
    if (!selected)
        return false;
    return isInRotateHandle(g, q) || isInResizeHandle(g, q);
}

PhotoGesture PhotoManipulation::gestureAt(const PhotoGeometry &g, KyPoint p)
{
    const KyPoint q = boxPoint(g, p);
    // The handles overlap the box's corners, so this order makes a press on an inner corner rotate
    // or resize rather than move.
    if (isInRotateHandle(g, q))
        return PhotoGesture::Rotating;
    if (isInResizeHandle(g, q))
        return PhotoGesture::Resizing;
    if (isInside(g, q))
        return PhotoGesture::Moving;
    return PhotoGesture::None;
}

PhotoMouseDown PhotoManipulation::mouseDown(const Value &record, const PhotoGeometry &g, KyPoint p)
{
    PhotoMouseDown down;
    down.x = record[PhotoRecord::kX].floatValue();
    down.y = record[PhotoRecord::kY].floatValue();
    down.size = record[PhotoRecord::kSize].floatValue();
    down.rotation = record[PhotoRecord::kRotation].floatValue();
    down.point = p;
    // The gesture ignores selection; a caller that cares must test hit first.
    down.gesture = gestureAt(g, p);
    return down;
}

std::optional<double> PhotoManipulation::angleOf(double vx, double vy)
{
    const double len = std::hypot(vx, vy);
    // Writing !(len > 0) also rejects NaN, which would fail a plain len <= 0 test.
    if (!(len > 0) || !std::isfinite(len))
        return std::nullopt;
    // acos gives only 0..180, and the sign of the y component picks the half-plane: (0, -1) gives
    // acos 90, and since asin is negative, the result is 270.
    double deg = std::acos(std::clamp(vx / len, -1.0, 1.0)) * 180.0 / std::numbers::pi;
    if (std::asin(std::clamp(vy / len, -1.0, 1.0)) < 0)
        deg = 360.0 - deg;
    return deg;
}

PhotoDragStep PhotoManipulation::mouseDragged(const PhotoMouseDown &down, KyPoint p, KySize surfaceSize)
{
    PhotoDragStep step;
    step.gesture = down.gesture;
    const double W = surfaceSize.width;
    const double H = surfaceSize.height;
    // The picture's centre at the press.
    const double c0x = double(down.x) * W;
    const double c0y = double(down.y) * H;
    const KyPoint m = down.point;

    switch (down.gesture) {
    case PhotoGesture::None:
        break;
    case PhotoGesture::Moving:
        if (W > 0 && H > 0)
            step.position = KyPoint(float((c0x + p.x - m.x) / W), float((c0y + p.y - m.y) / H));
        break;
    case PhotoGesture::Resizing: {
        // A press 100 points from the centre dragged to 150 points away scales size 1 to 1.5.
        const double from = std::hypot(c0x - m.x, c0y - m.y);
        const double to = std::hypot(c0x - p.x, c0y - p.y);
        if (from > 0 && std::isfinite(from) && std::isfinite(to))
            step.size = float(double(down.size) * to / from);
        break;
    }
    case PhotoGesture::Rotating: {
        // Both vectors point from the pointer towards the same press-time centre, so their angle
        // difference is the turn.
        const std::optional<double> now = angleOf(c0x - p.x, c0y - p.y);
        const std::optional<double> then = angleOf(c0x - m.x, c0y - m.y);
        if (now && then)
            step.rotation = float(double(down.rotation) + *now - *then);
        break;
    }
    }
    return step;
}

} // namespace vistrel
