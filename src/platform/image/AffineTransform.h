#pragma once
// An affine transform of the plane: (x, y) -> (m11 x + m21 y + tX, m12 x + m22 y + tY), the same six
// numbers in the same order as the suite's transform objects. `appendTransform` applies the other
// transform after this one; `prependTransform` before it.
#include "platform/image/Rect.h"

namespace vistrel {

struct AffineTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static AffineTransform scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise for positive angles (y up).
    static AffineTransform rotationDegrees(double degrees);
    static AffineTransform rotationRadians(double radians);

    AffineTransform &appendTransform(const AffineTransform &after);
    AffineTransform &prependTransform(const AffineTransform &before);
    AffineTransform appended(const AffineTransform &after) const
    {
        AffineTransform t = *this;
        return t.appendTransform(after);
    }
    // The inverse; a singular transform gives the identity (nothing sensible maps back).
    AffineTransform inverted() const;
    bool isInvertible() const;
    bool isIdentity() const { return *this == AffineTransform{}; }
    // Pure translation by whole numbers (pixels move without resampling).
    bool isIntegerTranslation() const;
    double determinant() const { return m11 * m22 - m12 * m21; }
    // The smallest factor by which the transform shrinks any direction (the smaller singular value).
    double minimumScale() const;

    Point map(Point p) const { return {m11 * p.x + m21 * p.y + tX, m12 * p.x + m22 * p.y + tY}; }
    // Bounding box of the mapped rectangle; an infinite rectangle stays infinite, an empty one
    // maps to the empty zero rectangle.
    Rect mapRect(const Rect &r) const;

    bool operator==(const AffineTransform &) const = default;
};

} // namespace vistrel
