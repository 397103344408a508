// CISourceOutCompositing: Porter-Duff out, R = S x (1 - Da): the input survives only where the
// background is transparent. Extent: the input's.
#include "platform/image/Filter.h"

namespace vistrel {

namespace {

// State: the two inputs. Region function: both rendered over the same rect, S scaled by 1 - Da.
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
        drawInput(0, state, out);
        ScratchBuffer bg(out.rect);
        drawInput(1, state, bg.view());
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *s = out.row(y);
            const float *d = bg.view().row(y);
            for (int i = 0; i < out.rect.w; ++i, s += 4, d += 4) {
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
