#include "platform/image/nodes/CompositeOverNode.h"

#include <cstring>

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

bool isOpaque(const PixelView &v)
{
    for (int y = v.rect.y; y < v.rect.maxY(); ++y) {
        const float *p = v.row(y) + 3;
        for (int i = 0; i < v.rect.w; ++i, p += 4)
            if (*p < 1.0f)
                return false;
    }
    return true;
}

void copyPixels(const PixelView &from, const PixelView &to)
{
    for (int y = to.rect.y; y < to.rect.maxY(); ++y)
        std::memcpy(to.row(y), from.at(to.rect.x, y), sizeof(float) * 4 * size_t(to.rect.w));
}

void CompositeOverNode::render(const RenderState &state, const PixelView &out) const
{
    const PixelRect topRect = out.rect.intersected(PixelRect::enclosing(inputs()[0]->extent()));
    if (topRect.isEmpty()) {
        drawInput(1, state, out);
        return;
    }
    ScratchBuffer top(topRect);
    drawInput(0, state, top.view());
    // Where the top covers everything, what lies below is never rendered (stacked photos hide
    // most of each other).
    if (topRect == out.rect && isOpaque(top.view())) {
        copyPixels(top.view(), out);
        return;
    }
    drawInput(1, state, out);
    blendOver(top.view(), out);
}

} // namespace vistrel
