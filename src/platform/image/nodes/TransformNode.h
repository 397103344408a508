#pragma once
// The input moved by an affine transform, sampled bilinearly. Whole-pixel translations move pixels
// without resampling; a file or memory source is sampled straight from its stored pixels.
#include "platform/image/AffineTransform.h"
#include "platform/image/ImageNode.h"

namespace vistrel {

class TransformNode final : public ImageNode {
public:
    TransformNode(NodePtr input, const AffineTransform &t);
    Rect needRect(size_t input, const Rect &out) const override;
    double inputScale(size_t input) const override;
    std::string name() const override { return "transform"; }
    const AffineTransform &transform() const { return t_; }

protected:
    void render(const RenderState &state, const PixelView &out) const override;

private:
    AffineTransform t_;
    AffineTransform inverse_;
};

} // namespace vistrel
