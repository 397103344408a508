/*
 * Renders a per-pixel filter by drawing its single input straight into the output tile, then
 * handing each row to processRow in place, unpremultiplied around that call when the mode is
 * Straight.
 */
#include "platform/image/PointwiseNode.h"

namespace vistrel {

PointwiseNode::PointwiseNode(const Image &input, Colour mode, std::string name)
    : ImageNode(input.extent(), {input.node()}), mode_(mode), name_(std::move(name))
{
}

void PointwiseNode::render(const RenderState &state, const PixelView &out) const
{
    drawInput(0, state, out);
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        float *p = out.row(y);
        if (mode_ == Colour::Straight)
            for (int i = 0; i < out.rect.w; ++i)
                unpremultiplyPixel(p + 4 * i);
        processRow(p, out.rect.w, out.rect.x, y);
        if (mode_ == Colour::Straight)
            for (int i = 0; i < out.rect.w; ++i)
                premultiplyPixel(p + 4 * i);
    }
}

} // namespace vistrel
