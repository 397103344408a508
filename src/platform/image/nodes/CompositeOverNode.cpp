#include "platform/image/nodes/CompositeOverNode.h"

namespace vistrel {

CompositeOverNode::CompositeOverNode(NodePtr top, NodePtr background)
    : ImageNode(top->extent().united(background->extent()), {top, background})
{
}

void blendOver(const PixelView &top, const PixelView &out, float factor)
{
    const PixelRect r = top.rect.intersected(out.rect);
    for (int y = r.y; y < r.maxY(); ++y) {
        const float *s = top.at(r.x, y);
        float *d = out.at(r.x, y);
        for (int i = 0; i < r.w; ++i, s += 4, d += 4) {
            const float sa = s[3] * factor;
            if (sa == 0 && s[0] == 0 && s[1] == 0 && s[2] == 0)
                continue;
            const float k = 1.0f - sa;
            d[0] = s[0] * factor + d[0] * k;
            d[1] = s[1] * factor + d[1] * k;
            d[2] = s[2] * factor + d[2] * k;
            d[3] = sa + d[3] * k;
        }
    }
}

void CompositeOverNode::render(const RenderState &state, const PixelView &out) const
{
    drawInput(1, state, out);
    const PixelRect topRect = out.rect.intersected(PixelRect::enclosing(inputs()[0]->extent()));
    if (topRect.isEmpty())
        return;
    ScratchBuffer top(topRect);
    drawInput(0, state, top.view());
    blendOver(top.view(), out);
}

} // namespace vistrel
