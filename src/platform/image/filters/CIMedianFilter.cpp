// CIMedianFilter: every pixel replaced by the median of the 3 x 3 pixels around it, each channel
// on its own (premultiplied); a lone outlier disappears, edges stay sharp. Colour is limited to
// the pixel's new alpha so the result stays a valid premultiplied colour. The extent is the
// input's: just outside it at most three of the nine pixels are inside, so the median there is 0.
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

// The median of nine values by the classic 19-exchange network.
inline float median9(float *v)
{
    auto sort2 = [](float &a, float &b) {
        if (b < a)
            std::swap(a, b);
    };
    sort2(v[1], v[2]); sort2(v[4], v[5]); sort2(v[7], v[8]);
    sort2(v[0], v[1]); sort2(v[3], v[4]); sort2(v[6], v[7]);
    sort2(v[1], v[2]); sort2(v[4], v[5]); sort2(v[7], v[8]);
    sort2(v[0], v[3]); sort2(v[5], v[8]); sort2(v[4], v[7]);
    sort2(v[3], v[6]); sort2(v[1], v[4]); sort2(v[2], v[5]);
    sort2(v[4], v[7]); sort2(v[4], v[2]); sort2(v[6], v[4]);
    sort2(v[4], v[2]);
    return v[4];
}

// State: none beyond the input. Region function: input over the rect grown by one pixel.
class MedianNode final : public ImageNode {
public:
    explicit MedianNode(const Image &input) : ImageNode(input.extent(), {input.node()}) {}
    std::string name() const override { return "CIMedianFilter"; }
    Rect needRect(size_t, const Rect &out) const override { return grownRect(out, 1); }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        ScratchBuffer in(out.rect.grownBy(1, 1));
        drawInput(0, state, in.view());
        const PixelView &v = in.view();
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
                const float *rows[3] = {v.at(x - 1, y - 1), v.at(x - 1, y), v.at(x - 1, y + 1)};
                float m[4];
                for (int c = 0; c < 4; ++c) {
                    float w[9];
                    for (int j = 0; j < 3; ++j)
                        for (int i = 0; i < 3; ++i)
                            w[3 * j + i] = rows[j][4 * i + c];
                    m[c] = median9(w);
                }
                d[3] = m[3];
                for (int c = 0; c < 3; ++c)
                    d[c] = std::min(m[c], m[3]);
            }
        }
    }
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    return Image(std::make_shared<MedianNode>(input));
}

} // namespace

VISTREL_FILTER(CIMedianFilter)
{
    static const FilterDescriptor d{
        "CIMedianFilter",
        {
            {"inputImage", ParamType::Image, {}, "the image to clean of noise"},
        },
        build};
    return d;
}

} // namespace vistrel
