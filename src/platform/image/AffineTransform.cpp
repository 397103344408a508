/*
 * Builds affine transforms, combines them and maps points and rectangles through them. Rotations,
 * products and inverses are computed directly from the six coefficients. isInvertible and inverted
 * share the 1e-12 threshold on the determinant, so they agree on which transforms are singular.
 */
#include "platform/image/AffineTransform.h"

#include <cmath>

namespace vistrel {

AffineTransform AffineTransform::rotationDegrees(double degrees)
{
    // Exact quarter turns keep exact zeros and ones (extents stay whole numbers).
    const double turns = degrees / 90.0;
    if (turns == std::floor(turns)) {
        // Negative turns wrap into 0..3: -90 degrees gives turns -1, fmod gives -1, adding 4 gives
        // 3, so c is 0 and s is -1.
        int q = int(std::fmod(std::fmod(turns, 4.0) + 4.0, 4.0));
        static const double c[4] = {1, 0, -1, 0};
        static const double s[4] = {0, 1, 0, -1};
        return {c[q], s[q], -s[q], c[q], 0, 0};
    }
    return rotationRadians(degrees * M_PI / 180.0);
}

AffineTransform AffineTransform::rotationRadians(double radians)
{
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

AffineTransform &AffineTransform::appendTransform(const AffineTransform &b)
{
    // A copy is needed because the fields are overwritten while still in use. The result maps a
    // point through this transform first, then through b.
    const AffineTransform a = *this;
    m11 = a.m11 * b.m11 + a.m12 * b.m21;
    m12 = a.m11 * b.m12 + a.m12 * b.m22;
    m21 = a.m21 * b.m11 + a.m22 * b.m21;
    m22 = a.m21 * b.m12 + a.m22 * b.m22;
    tX = a.tX * b.m11 + a.tY * b.m21 + b.tX;
    tY = a.tX * b.m12 + a.tY * b.m22 + b.tY;
    return *this;
}

AffineTransform &AffineTransform::prependTransform(const AffineTransform &before)
{
    // Computes before followed by this, then stores the result in this.
    AffineTransform t = before;
    t.appendTransform(*this);
    *this = t;
    return *this;
}

bool AffineTransform::isInvertible() const { return std::fabs(determinant()) > 1e-12; }

AffineTransform AffineTransform::inverted() const
{
    const double det = determinant();
    if (std::fabs(det) <= 1e-12)
        return {};
    AffineTransform r;
    r.m11 = m22 / det;
    r.m12 = -m12 / det;
    r.m21 = -m21 / det;
    r.m22 = m11 / det;
    // The translation maps the original (tX, tY) back to the origin.
    r.tX = -(tX * r.m11 + tY * r.m21);
    r.tY = -(tX * r.m12 + tY * r.m22);
    return r;
}

bool AffineTransform::isIntegerTranslation() const
{
    return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && tX == std::floor(tX) && tY == std::floor(tY);
}

double AffineTransform::minimumScale() const
{
    // Singular values of [[m11 m21] [m12 m22]].
    const double a = m11 * m11 + m12 * m12, d = m21 * m21 + m22 * m22, b = m11 * m21 + m12 * m22;
    // a, d and b form the symmetric product of the matrix with its transpose, and mean minus diff
    // is its smaller eigenvalue. For scaling(2, 3), a is 4, d is 9 and b is 0, giving 6.5 − 2.5 =
    // 4 and a root of 2. The max keeps rounding from giving a negative value under the root.
    const double mean = (a + d) / 2, diff = std::sqrt(((a - d) / 2) * ((a - d) / 2) + b * b);
    return std::sqrt(std::max(0.0, mean - diff));
}

Rect AffineTransform::mapRect(const Rect &r) const
{
    if (r.isEmpty())
        return {};
    if (r.isInfinite())
        return Rect::infinite();
    // All four corners are mapped because a rotation or shear can move any of them to an edge of
    // the box.
    const Point p[4] = {map({r.x, r.y}), map({r.maxX(), r.y}), map({r.x, r.maxY()}), map({r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point &q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace vistrel
