// CIEdges: the edges of the image in their own colours on black. For each of red, green and
// blue (premultiplied) the Sobel gradient's length, scaled so that a step of 1 between
// neighbours gives 1, times inputIntensity and limited to 0..1, is the straight colour of the
// result; alpha is the input's. Flat areas turn black; the edge of a finite image counts as an
// edge against the transparent outside. The extent is the input's.
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

// State: the gain. Region function: Sobel over the rect grown by one pixel.
class EdgesNode final : public ImageNode {
public:
    EdgesNode(const Image &input, float intensity) : ImageNode(input.extent(), {input.node()}), gain_(intensity / 4) {}
    std::string name() const override { return "CIEdges"; }
    Rect needRect(size_t, const Rect &out) const override { return grownRect(out, 1); }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        ScratchBuffer in(out.rect.grownBy(1, 1));
        drawInput(0, state, in.view());
        const PixelView &v = in.view();
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            const float *lo = v.at(out.rect.x, y - 1), *mid = v.at(out.rect.x, y), *hi = v.at(out.rect.x, y + 1);
            for (int i = 0; i < out.rect.w; ++i, d += 4, lo += 4, mid += 4, hi += 4) {
                const float a = mid[3];
                for (int c = 0; c < 3; ++c) {
                    const float gx = (lo[4 + c] + 2 * mid[4 + c] + hi[4 + c]) - (lo[c - 4] + 2 * mid[c - 4] + hi[c - 4]);
                    const float gy = (hi[c - 4] + 2 * hi[c] + hi[c + 4]) - (lo[c - 4] + 2 * lo[c] + lo[c + 4]);
                    d[c] = clamp01(gain_ * std::sqrt(gx * gx + gy * gy)) * a;
                }
                d[3] = a;
            }
        }
    }

private:
    float gain_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputIntensity"}))
        return {};
    return Image(std::make_shared<EdgesNode>(input, float(in.number("inputIntensity"))));
}

} // namespace

VISTREL_FILTER(CIEdges)
{
    static const FilterDescriptor d{
        "CIEdges",
        {
            {"inputImage", ParamType::Image, {}, "the image whose edges are shown"},
            {"inputIntensity", ParamType::Number, 1.0, "the gain of the edges (larger is stronger)"},
        },
        build};
    return d;
}

} // namespace vistrel
