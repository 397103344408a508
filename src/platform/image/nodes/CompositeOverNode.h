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

// Lays `top` (a view anywhere inside `out`) over out: out = top + out x (1 - top.alpha), scaled by
// `factor` (top counts as factor x top). Shared by the compositing nodes and filters.
void blendOver(const PixelView &top, const PixelView &out, float factor = 1.0f);
// The smallest rect holding every pixel of v whose alpha is below 1 (empty when none is).
PixelRect translucentBounds(const PixelView &v);
// True when every pixel of v has alpha 1 (or more).
bool isOpaque(const PixelView &v);
// Copies to.rect of `from` (which must contain it) into `to`.
void copyPixels(const PixelView &from, const PixelView &to);

} // namespace vistrel
