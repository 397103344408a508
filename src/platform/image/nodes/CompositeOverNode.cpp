#include "platform/image/nodes/CompositeOverNode.h"

#include <algorithm>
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
            if (sa >= kOpaqueAlpha) {
                // Nothing below shows: the same pixel as where the below is never drawn at all.
                d[0] = s[0] * factor;
                d[1] = s[1] * factor;
                d[2] = s[2] * factor;
                d[3] = sa;
                continue;
            }
            const float k = 1.0f - sa;
            d[0] = s[0] * factor + d[0] * k;
            d[1] = s[1] * factor + d[1] * k;
            d[2] = s[2] * factor + d[2] * k;
            d[3] = sa + d[3] * k;
        }
    }
}

PixelRect translucentBounds(const PixelView &v)
{
    constexpr float kOpaque = kOpaqueAlpha;
    int x0 = v.rect.maxX(), x1 = v.rect.x - 1, y0 = v.rect.maxY(), y1 = v.rect.y - 1;
    const int w = v.rect.w;
    for (int y = v.rect.y; y < v.rect.maxY(); ++y) {
        const float *alpha = v.row(y) + 3;
        // The first translucent pixel from the left, then the last from the right: a row whose
        // translucent pixels lie at its ends (a tilted photo's edges) is read only there.
        int first = 0;
        while (first < w && alpha[4 * first] >= kOpaque)
            ++first;
        if (first == w)
            continue;
        int last = w - 1;
        while (alpha[4 * last] >= kOpaque)
            --last;
        x0 = std::min(x0, v.rect.x + first);
        x1 = std::max(x1, v.rect.x + last);
        y0 = std::min(y0, y);
        y1 = y;
    }
    if (x1 < x0)
        return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool isOpaque(const PixelView &v)
{
    constexpr float kOpaque = kOpaqueAlpha;
    for (int y = v.rect.y; y < v.rect.maxY(); ++y) {
        const float *p = v.row(y) + 3;
        for (int i = 0; i < v.rect.w; ++i, p += 4)
            if (*p < kOpaque)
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
    // What lies below is rendered only where the top lets it show (stacked photos hide most of
    // each other): within the bounds of the top's translucent pixels.
    if (topRect == out.rect) {
        const PixelRect hole = translucentBounds(top.view());
        copyPixels(top.view(), out);
        if (hole.isEmpty())
            return;
        const PixelView below = out.sub(hole);
        drawInput(1, state, below);
        blendOver(top.view(), below);
        return;
    }
    drawInput(1, state, out);
    blendOver(top.view(), out);
}

} // namespace vistrel
