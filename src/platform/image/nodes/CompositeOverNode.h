#pragma once
// Porter-Duff source-over of premultiplied colour: R = S + D x (1 - Sa), over the union of both
// extents.
#include "platform/image/ImageNode.h"

namespace vistrel {

class CompositeOverNode final : public ImageNode {
public:
    CompositeOverNode(NodePtr top, NodePtr background);
    std::string name() const override { return "over"; }

protected:
    void render(const RenderState &state, const PixelView &out) const override;
};

// The alpha from which a pixel counts as opaque: sums of bilinear weights land a rounding error
// off 1 (either side); what would show through such a pixel is below half a step of a 16-bit
// channel. An opaque pixel hides what lies below it entirely, whichever way it is composed.
inline constexpr float kOpaqueAlpha = 1.0f - 5e-6f;

// Lays `top` (a view anywhere inside `out`) over out: out = top + out x (1 - top.alpha), scaled by
// `factor` (top counts as factor x top); where top is opaque (kOpaqueAlpha), out = top. Shared by
// the compositing nodes and filters.
void blendOver(const PixelView &top, const PixelView &out, float factor = 1.0f);
// The smallest rect holding every pixel of v that is not opaque (empty when none is).
PixelRect translucentBounds(const PixelView &v);
// True when every pixel of v is opaque.
bool isOpaque(const PixelView &v);
// Copies to.rect of `from` (which must contain it) into `to`.
void copyPixels(const PixelView &from, const PixelView &to);

} // namespace vistrel
