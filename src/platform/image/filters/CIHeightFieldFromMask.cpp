// CIHeightFieldFromMask: a smooth height field lofted from a mask, for CIShadedMaterial. The mask's
// grey level m (Rec. 709 luminance of the premultiplied pixel, 0..1) marks the inside where it is
// at least one half. Inside, with d the distance from the pixel to the nearest outside pixel and
// R = inputRadius, the height rises from 0 at the boundary to 1 at R inside it along the rounded
// profile t (2 - t), t = (d - 1/2) / R limited to 0..1, and stays 1 further in. The result is that
// grey height (straight colour) with the mask's grey level as alpha, so soft mask edges stay soft
// and the outside is transparent. The ramp's exact profile is this port's choice.
//
// Distances are exact Euclidean ones up to R + 1 (a column pass, then a row pass over the
// squared column distances); the extent is the mask's.
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

// State: the radius and how far a pixel looks for the boundary. Region function: the mask over
// the rect grown by that reach, distances, heights.
class HeightFieldNode final : public ImageNode {
public:
    HeightFieldNode(const Image &mask, double radius)
        : ImageNode(mask.extent(), {mask.node()}), radius_(radius), reach_(int(std::ceil(radius)) + 2)
    {
    }
    std::string name() const override { return "CIHeightFieldFromMask"; }
    Rect needRect(size_t, const Rect &out) const override { return grownRect(out, reach_); }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        const int k = reach_;
        const PixelRect need = out.rect.grownBy(k, k);
        const int w = need.w, h = need.h;
        ScratchBuffer in(need);
        drawInput(0, state, in.view());
        // Column pass: vertical distance to the nearest outside pixel, capped at k (as a float).
        ScratchPlane col(w, h);
        const float far = float(k);
        for (int i = 0; i < w; ++i) {
            float last = -1e9f; // row of the last outside pixel seen
            for (int j = 0; j < h; ++j) {
                if (!inside(in.view().at(need.x + i, need.y + j)))
                    last = float(j);
                col.row(j)[i] = std::min(far, float(j) - last);
            }
            last = 1e9f;
            for (int j = h - 1; j >= 0; --j) {
                if (!inside(in.view().at(need.x + i, need.y + j)))
                    last = float(j);
                col.row(j)[i] = std::min(col.row(j)[i], last - float(j));
            }
        }
        // Row pass over the rect only: the nearest outside pixel within k columns.
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            const float *c = col.row(y - need.y);
            const float *src = in.view().at(out.rect.x, y);
            float *d = out.row(y);
            for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4, src += 4) {
                const float m = clamp01(luminance(src));
                if (m < 0.5f) {
                    d[0] = d[1] = d[2] = 0;
                    d[3] = m;
                    continue;
                }
                const int ci = x - need.x;
                float best = far * far;
                for (int t = -k; t <= k; ++t) {
                    const float v = c[ci + t];
                    const float dd = float(t * t) + v * v;
                    best = std::min(best, dd);
                }
                const float dist = std::sqrt(best);
                const float t = radius_ > 0 ? clamp01(float((dist - 0.5) / radius_)) : 1.0f;
                const float height = t * (2 - t);
                d[0] = d[1] = d[2] = height * m;
                d[3] = m;
            }
        }
    }

private:
    static bool inside(const float *p) { return luminance(p) >= 0.5f; }

    double radius_;
    int reach_;
};

Image build(const FilterInputs &in)
{
    const Image mask = in.image("inputImage");
    if (mask.isNull() || !numbersAreFinite(in, {"inputRadius"}))
        return {};
    // A radius of 0 makes a flat plateau; very wide ramps are limited so that a tile's
    // neighbourhood stays bounded.
    const double radius = std::clamp(in.number("inputRadius"), 0.0, 500.0);
    return Image(std::make_shared<HeightFieldNode>(mask, radius));
}

} // namespace

VISTREL_FILTER(CIHeightFieldFromMask)
{
    static const FilterDescriptor d{
        "CIHeightFieldFromMask",
        {
            {"inputImage", ParamType::Image, {}, "the grey mask (white inside)"},
            {"inputRadius", ParamType::Number, 10.0, "the width of the ramp from the edge to the full height, in pixels"},
        },
        build};
    return d;
}

} // namespace vistrel
