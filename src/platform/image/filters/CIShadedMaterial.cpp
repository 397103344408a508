// CIShadedMaterial: a height field lit by a shading picture. The input's grey level (straight
// Rec. 709 luminance) times inputScale is a height; its normal, from central differences,
//     n = normalize(-dh/dx, -dh/dy, 1),
// looks up the colour of the shading picture (a lit hemisphere) at
//     origin + (n.xy + 1) / 2 x (width, height)
// of its extent (kept on the centres of its outermost pixels), so flat parts take the picture's
// centre and steep ones its rim. The result is
// that colour with the input's alpha (premultiplied product); the extent is the input's. A
// shading picture with an empty extent gives a transparent result.
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

// State: the height scale and where normals land in the shading picture. Region function: the
// heights over the rect grown by one pixel, the lookup positions, then the shading picture's
// part that they reach.
class ShadedMaterialNode final : public ImageNode {
public:
    ShadedMaterialNode(const Image &heights, const Image &shading, float scale)
        : ImageNode(heights.extent(), {heights.node(), shading.node()}), map_(shading.extent()), scale_(scale)
    {
    }
    std::string name() const override { return "CIShadedMaterial"; }
    Rect needRect(size_t input, const Rect &out) const override
    {
        return input == 0 ? grownRect(out, 1) : map_.readRect();
    }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        ScratchBuffer in(out.rect.grownBy(1, 1));
        drawInput(0, state, in.view());
        const PixelView &v = in.view();
        auto height = [&](const float *p) {
            return p[3] > 0 ? scale_ * luminance(p) / p[3] : 0.0f;
        };
        // out holds (u, v, alpha, -) per pixel until the shading is looked up.
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            const float *lo = v.at(out.rect.x, y - 1), *mid = v.at(out.rect.x, y), *hi = v.at(out.rect.x, y + 1);
            for (int i = 0; i < out.rect.w; ++i, d += 4, lo += 4, mid += 4, hi += 4) {
                const float dx = (height(mid + 4) - height(mid - 4)) * 0.5f;
                const float dy = (height(hi) - height(lo)) * 0.5f;
                const float len = std::sqrt(dx * dx + dy * dy + 1);
                const Point at = map_.lookup(-dx / len, -dy / len);
                d[0] = float(at.x - map_.area.x);
                d[1] = float(at.y - map_.area.y);
                d[2] = mid[3];
            }
        }
        sampleShading(map_, out, [&](const PixelView &view) { drawInput(1, state, view); });
    }

private:
    ShadingMap map_;
    float scale_;
};

Image build(const FilterInputs &in)
{
    const Image heights = in.image("inputImage");
    const Image shading = in.image("inputShadingImage");
    if (heights.isNull() || shading.isNull() || !numbersAreFinite(in, {"inputScale"}))
        return {};
    if (ShadingMap(shading.extent()).isEmpty())
        return Image::empty();
    return Image(std::make_shared<ShadedMaterialNode>(heights, shading, float(in.number("inputScale"))));
}

} // namespace

VISTREL_FILTER(CIShadedMaterial)
{
    static const FilterDescriptor d{
        "CIShadedMaterial",
        {
            {"inputImage", ParamType::Image, {}, "the height field (lighter is higher)"},
            {"inputShadingImage", ParamType::Image, {}, "a lit hemisphere whose colours the surface takes by its normals"},
            {"inputScale", ParamType::Number, 10.0, "the factor from grey level to height"},
        },
        build};
    return d;
}

} // namespace vistrel
