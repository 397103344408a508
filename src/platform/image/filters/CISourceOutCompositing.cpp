// CISourceOutCompositing: Porter-Duff out, R = S x (1 - Da): the input survives only where the
// background is transparent. Extent: the input's.
#include "platform/image/Filter.h"

#include <algorithm>

namespace vistrel {

namespace {

// The bounds of the pixels whose alpha is not exactly 1.
PixelRect notOpaque(const PixelView &v)
{
    int x0 = v.rect.maxX(), x1 = v.rect.x - 1, y0 = v.rect.maxY(), y1 = v.rect.y - 1;
    for (int y = v.rect.y; y < v.rect.maxY(); ++y) {
        const float *p = v.row(y) + 3;
        int first = -1, last = -1;
        for (int i = 0; i < v.rect.w; ++i, p += 4)
            if (*p != 1.0f) {
                if (first < 0)
                    first = i;
                last = i;
            }
        if (first < 0)
            continue;
        x0 = std::min(x0, v.rect.x + first);
        x1 = std::max(x1, v.rect.x + last);
        y0 = std::min(y0, y);
        y1 = y;
    }
    return x1 < x0 ? PixelRect{} : PixelRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// State: the two inputs. Region function: the background rendered, then S over the part where
// the background is not opaque, scaled by 1 - Da.
class SourceOutNode final : public ImageNode {
public:
    SourceOutNode(const Image &source, const Image &background)
        : ImageNode(source.extent(), {source.node(), background.node()})
    {
    }
    std::string name() const override { return "CISourceOutCompositing"; }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        ScratchBuffer bg(out.rect);
        drawInput(1, state, bg.view());
        // Where the background is opaque nothing of S survives (S x 0): S is rendered only within
        // the bounds of the background's other pixels (a ring cut out of a block: its edge).
        const PixelRect open = notOpaque(bg.view());
        if (open.isEmpty()) {
            out.clear();
            return;
        }
        if (!(open == out.rect))
            out.clearOutside(open);
        const PixelView part = out.sub(open);
        drawInput(0, state, part);
        for (int y = part.rect.y; y < part.rect.maxY(); ++y) {
            float *s = part.row(y);
            const float *d = bg.view().at(part.rect.x, y);
            for (int i = 0; i < part.rect.w; ++i, s += 4, d += 4) {
                const float k = 1.0f - d[3];
                s[0] *= k;
                s[1] *= k;
                s[2] *= k;
                s[3] *= k;
            }
        }
    }
};

Image build(const FilterInputs &in)
{
    const Image source = in.image("inputImage");
    const Image background = in.image("inputBackgroundImage");
    if (source.isNull())
        return {};
    if (background.isNull())
        return source;
    return Image(std::make_shared<SourceOutNode>(source, background));
}

} // namespace

VISTREL_FILTER(CISourceOutCompositing)
{
    static const FilterDescriptor d{
        "CISourceOutCompositing",
        {
            {"inputImage", ParamType::Image, {}, "the image to cut (S)"},
            {"inputBackgroundImage", ParamType::Image, {}, "where it is opaque, S is taken out (D)"},
        },
        build};
    return d;
}

} // namespace vistrel
