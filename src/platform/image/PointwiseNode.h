#pragma once
// Base of per-pixel colour filters: the input rendered over the same rectangle, then changed row
// by row in place. With Colour::Straight the row arrives unpremultiplied and is premultiplied
// again afterwards, for formulas stated on plain colour. The extent is the input's: pixels
// outside it stay transparent.
#include "platform/image/Image.h"
#include "platform/image/ImageNode.h"

namespace vistrel {

class PointwiseNode : public ImageNode {
public:
    enum class Colour { Premultiplied, Straight };
    PointwiseNode(const Image &input, Colour mode, std::string name);
    std::string name() const override { return name_; }

protected:
    // `count` pixels of row y starting at column x, four floats each, changed in place.
    virtual void processRow(float *rgba, int count, int x, int y) const = 0;
    void render(const RenderState &state, const PixelView &out) const final;

private:
    Colour mode_;
    std::string name_;
};

} // namespace vistrel
