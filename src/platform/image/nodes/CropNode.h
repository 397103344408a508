#pragma once
// The part of the input inside a rectangle. Pixels cut by a fractional edge keep the covered
// fraction of their value, so crops at whole numbers are exact and others have soft edges.
#include "platform/image/ImageNode.h"

namespace vistrel {

class CropNode final : public ImageNode {
public:
    CropNode(NodePtr input, const Rect &rect);
    std::string name() const override { return "crop"; }

protected:
    void render(const RenderState &state, const PixelView &out) const override;

private:
    Rect rect_;
};

} // namespace vistrel
