#pragma once
// Small pixel fixtures for image tests: solid and two-colour images, and reading back one pixel
// of a render.
#include "platform/image/Context.h"
#include "platform/image/Image.h"

#include <array>

#include <gtest/gtest.h>

namespace vistrel::testing {

using Px = std::array<float, 4>; // premultiplied r, g, b, a

// A w x h image of one straight colour, lower-left corner at origin.
Image solidImage(int w, int h, const Color &c, Point origin = {0, 0});
// A w x h image whose pixel (x, y) (y up, relative to the image) is f(x, y) (straight colour).
template <typename F>
Image patternImage(int w, int h, F f, Point origin = {0, 0})
{
    QImage q(w, h, QImage::Format_RGBA64);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color c = f(x, y);
            q.setPixelColor(x, h - 1 - y, QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
        }
    return Image::fromQImage(q, origin);
}
// The rendered premultiplied value of pixel (x, y) of the plane.
Px pixelAt(const Image &image, int x, int y);
// Straight colour of that pixel (alpha 0 gives zeros).
Px straightAt(const Image &image, int x, int y);
// Every channel of p within tol of (r, g, b, a).
::testing::AssertionResult pxNear(const Px &p, float r, float g, float b, float a, float tol);

} // namespace vistrel::testing

// Accepts a trailing << message, like the other expectations.
#define EXPECT_PX_NEAR(actual, r, g, b, a, tol)                                                              \
    EXPECT_TRUE(::vistrel::testing::pxNear((actual), float(r), float(g), float(b), float(a), float(tol)))
