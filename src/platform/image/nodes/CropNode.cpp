/*
 * Crops by drawing the input straight into the output, then scaling the pixels that a fractional
 * edge of the rectangle only partly covers by the fraction of their area inside it.
 */
#include "platform/image/nodes/CropNode.h"

#include <cmath>

namespace vistrel {

CropNode::CropNode(NodePtr input, const Rect &rect)
    : ImageNode(input->extent().intersected(rect), {input}), rect_(rect)
{
}

void CropNode::render(const RenderState &state, const PixelView &out) const
{
    drawInput(0, state, out);
    if (rect_.isInfinite())
        return;
    // Length of the overlap of pixel [p, p + 1) with [lo, hi), kept in 0..1; e.g. p = 3, lo =
    // 3.25, hi = 10 gives 0.75.
    auto cover = [](int p, double lo, double hi) {
        const double a = std::max(double(p), lo), b = std::min(double(p) + 1, hi);
        return float(std::clamp(b - a, 0.0, 1.0));
    };
    const bool fracX = rect_.x != std::floor(rect_.x) || rect_.maxX() != std::floor(rect_.maxX());
    const bool fracY = rect_.y != std::floor(rect_.y) || rect_.maxY() != std::floor(rect_.maxY());
    // With whole-number edges no pixel is cut by an edge, so the drawn pixels stay as they are.
    if (!fracX && !fracY)
        return;
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        const float cy = cover(y, rect_.y, rect_.maxY());
        float *d = out.row(y);
        for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
            const float c = cy * cover(x, rect_.x, rect_.maxX());
            if (c != 1.0f) {
                d[0] *= c;
                d[1] *= c;
                d[2] *= c;
                d[3] *= c;
            }
        }
    }
}

} // namespace vistrel
