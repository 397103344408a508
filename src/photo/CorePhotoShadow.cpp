#include "photo/CorePhotoShadow.h"

#include "platform/image/ImageNode.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vistrel {

namespace {

// State: the rectangle, the colour (straight), the opacity and the Gaussian's deviation.
class RectShadowNode final : public ImageNode {
public:
    RectShadowNode(const Rect &rect, const KyColor &color, double alpha, double sigma, double reach)
        : ImageNode(rect.insetBy(-reach, -reach), {}), rect_(rect), r_(color.r), g_(color.g), b_(color.b),
          alpha_(alpha), scale_(1.0 / (sigma * std::sqrt(2.0)))
    {
    }
    std::string name() const override { return "CorePhotoShadow"; }

protected:
    // Region function: coverage along x per column and along y per row, then their products.
    void render(const RenderState &, const PixelView &out) const override
    {
        std::vector<float> cx(size_t(out.rect.w)), cy(size_t(out.rect.h));
        for (int i = 0; i < out.rect.w; ++i)
            cx[size_t(i)] = float(coverage(out.rect.x + i + 0.5, rect_.x, rect_.maxX()));
        for (int j = 0; j < out.rect.h; ++j)
            cy[size_t(j)] = float(alpha_ * coverage(out.rect.y + j + 0.5, rect_.y, rect_.maxY()));
        for (int j = 0; j < out.rect.h; ++j) {
            float *p = out.row(out.rect.y + j);
            const float fy = cy[size_t(j)];
            for (int i = 0; i < out.rect.w; ++i, p += 4) {
                const float a = fy * cx[size_t(i)];
                p[0] = r_ * a;
                p[1] = g_ * a;
                p[2] = b_ * a;
                p[3] = a;
            }
        }
    }

private:
    // The share of a unit Gaussian centred on `at` that falls within [lo, hi].
    double coverage(double at, double lo, double hi) const
    {
        return std::clamp(0.5 * (std::erf((hi - at) * scale_) - std::erf((lo - at) * scale_)), 0.0, 1.0);
    }

    Rect rect_;
    float r_, g_, b_;
    double alpha_;
    double scale_;
};

} // namespace

Image CorePhotoShadow::imageForRect(const Rect &rect, const KyColor &color, double alpha, double radius)
{
    if (!(radius > 0) || !std::isfinite(radius) || rect.isEmpty())
        return Image::empty();
    const double reach = std::min(std::ceil(3.0 * radius), kMaxReach);
    return Image(std::make_shared<RectShadowNode>(rect, color, std::clamp(alpha, 0.0, 1.0), radius, reach));
}

} // namespace vistrel
