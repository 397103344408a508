/*
 * Builds test images from straight colours and reads single pixels back by rendering a one-pixel
 * rectangle through the shared context. straightAt undoes the premultiplication of pixelAt, and
 * pxNear is the check behind EXPECT_PX_NEAR.
 */
#include "PixelFixtures.h"

#include <QColor>

#include <cmath>

namespace vistrel::testing {

Image solidImage(int w, int h, const Color &c, Point origin)
{
    return patternImage(w, h, [&](int, int) { return c; }, origin);
}

Px pixelAt(const Image &image, int x, int y)
{
    PixelBuffer b = Context::shared().render(image, PixelRect{x, y, 1, 1});
    const float *p = b.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

Px straightAt(const Image &image, int x, int y)
{
    Px p = pixelAt(image, x, y);
    // Alpha 0 or below returns zeros rather than dividing by it.
    if (p[3] <= 0)
        return {0, 0, 0, 0};
    return {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
}

::testing::AssertionResult pxNear(const Px &p, float r, float g, float b, float a, float tol)
{
    const float want[4] = {r, g, b, a};
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(p[size_t(i)] - want[i]) <= tol))
            return ::testing::AssertionFailure()
                   << "pixel (" << p[0] << ", " << p[1] << ", " << p[2] << ", " << p[3] << ") is not within " << tol
                   << " of (" << r << ", " << g << ", " << b << ", " << a << ")";
    return ::testing::AssertionSuccess();
}

} // namespace vistrel::testing
