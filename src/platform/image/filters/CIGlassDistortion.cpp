// CIGlassDistortion: the image as seen through textured glass. The texture's grey level (Rec. 709
// luminance, premultiplied) is the glass's relief; each pixel shows the input moved against the
// relief's slope,
//     p' = p - (inputScale / 2) x grad h(p - inputCenter)
// with grad h the Sobel gradient per pixel, so raised parts bend the picture around them and
// the largest shift stays below inputScale x 0.36. The texture lies moved by inputCenter (read at
// p - inputCenter, so a centre of (0, 0) leaves it where its extent says) and repeats in both
// directions beyond its extent; a texture of infinite extent is read as it is. The centre is
// rounded to whole pixels for the texture. The displacement rule is this port's choice.
// Bilinear sampling.
//
// Extent: the input's.
#include "platform/image/filters/FilterSupport.h"

#include "platform/base/Log.h"

namespace vistrel {

namespace {

// The largest shift per unit of scale: a full step of the relief gives a Sobel gradient of at
// most 0.5 along each axis.
constexpr double kMaxShift = 0.36;
// No pixel moves further than this, whatever the strength: the input drawn for a tile stays
// bounded (a strength of thousands would otherwise ask for a gigantic scratch buffer).
constexpr double kShiftLimit = 4096;

std::int64_t floorMod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

// State: the texture's offset (whole pixels), its repeat (whole pixels, 0 when it does not
// repeat) and the strength. Region function: the texture's relief under the rect, its
// gradient, then the input over the rect grown by the largest shift, sampled.
class GlassNode final : public ImageNode {
public:
    GlassNode(const Image &input, const Image &texture, int cx, int cy, double scale)
        : ImageNode(input.extent(), {input.node(), texture.node()}), cx_(cx), cy_(cy), k_(float(scale / 2)),
          reach_(std::min(std::abs(scale) * kMaxShift, kShiftLimit) + 2)
    {
        if (!texture.extent().isInfinite())
            tile_ = PixelRect::enclosing(texture.extent());
    }
    std::string name() const override { return "CIGlassDistortion"; }
    Rect needRect(size_t input, const Rect &out) const override
    {
        if (input == 0)
            return inputNeed(out);
        const PixelRect t = textureRect(PixelRect::enclosing(out));
        if (tile_.isEmpty() || (t.intersected(tile_) == t))
            return t.toRect();
        return tile_.toRect(); // wraps around: anywhere in the texture
    }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        const PixelRect t = textureRect(out.rect);
        ScratchBuffer tex(t);
        drawTexture(state, tex.view());
        const PixelRect need = PixelRect::enclosing(inputNeed(out.rect.toRect()));
        ScratchBuffer in(need);
        drawInput(0, state, in.view());
        auto h = [&](int x, int y) { return luminance(tex.view().at(x, y)); };
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            const int ty = y - cy_;
            for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
                const int tx = x - cx_;
                const float gx = (h(tx + 1, ty - 1) + 2 * h(tx + 1, ty) + h(tx + 1, ty + 1) -
                                  h(tx - 1, ty - 1) - 2 * h(tx - 1, ty) - h(tx - 1, ty + 1)) / 8;
                const float gy = (h(tx - 1, ty + 1) + 2 * h(tx, ty + 1) + h(tx + 1, ty + 1) -
                                  h(tx - 1, ty - 1) - 2 * h(tx, ty - 1) - h(tx + 1, ty - 1)) / 8;
                double sx = -k_ * gx, sy = -k_ * gy;
                // Out-of-range texture values (beyond 0..1) must not reach past the input drawn.
                const double len = std::hypot(sx, sy), lim = reach_ - 2;
                if (len > lim) {
                    sx *= lim / len;
                    sy *= lim / len;
                }
                sampleBilinear(in.view(), x + 0.5 + sx, y + 0.5 + sy, d);
            }
        }
    }

private:
    // The input pixels a rect can sample: the rect grown by the largest shift, only where the
    // input has pixels (outside it every sample is transparent anyway).
    Rect inputNeed(const Rect &out) const { return grownRect(out, reach_).intersected(extent()); }

    // Texture pixels under the output pixels of r, with the one-pixel ring the gradient reads.
    PixelRect textureRect(const PixelRect &r) const { return PixelRect{r.x - cx_, r.y - cy_, r.w, r.h}.grownBy(1, 1); }

    // Draws the texture into view, repeating it when it has a finite extent.
    void drawTexture(const RenderState &state, const PixelView &view) const
    {
        const PixelRect &r = view.rect;
        if (tile_.isEmpty() || r.intersected(tile_) == r) {
            drawInput(1, state, view);
            return;
        }
        const std::int64_t w = tile_.w, h = tile_.h;
        // Copies of the tile, offset by whole periods, that overlap r.
        const std::int64_t kx0 = (std::int64_t(r.x) - tile_.x - floorMod(std::int64_t(r.x) - tile_.x, w)) / w;
        const std::int64_t ky0 = (std::int64_t(r.y) - tile_.y - floorMod(std::int64_t(r.y) - tile_.y, h)) / h;
        for (std::int64_t ky = ky0; tile_.y + ky * h < r.maxY(); ++ky)
            for (std::int64_t kx = kx0; tile_.x + kx * w < r.maxX(); ++kx) {
                const PixelRect copy{int(tile_.x + kx * w), int(tile_.y + ky * h), tile_.w, tile_.h};
                const PixelRect part = copy.intersected(r);
                if (!part.isEmpty())
                    drawInput(1, state, view.sub(part).shifted(int(-kx * w), int(-ky * h)));
            }
    }

    int cx_, cy_;
    float k_;
    double reach_;
    PixelRect tile_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    const Image texture = in.image("inputTexture");
    if (input.isNull() || texture.isNull() || !numbersAreFinite(in, {"inputScale"}))
        return {};
    const Vector center = in.vector("inputCenter");
    if (!std::isfinite(center.X()) || !std::isfinite(center.Y())) {
        Log::logf("CIGlassDistortion: inputCenter is not a position");
        return {};
    }
    const double scale = in.number("inputScale");
    if (scale == 0 || texture.extent().isEmpty())
        return input;
    // The texture repeats, so only the centre's phase within one repeat matters.
    double cx = std::round(center.X()), cy = std::round(center.Y());
    if (!texture.extent().isInfinite()) {
        const PixelRect t = PixelRect::enclosing(texture.extent());
        cx -= t.w * std::floor(cx / t.w);
        cy -= t.h * std::floor(cy / t.h);
    } else if (std::abs(cx) > 1e8 || std::abs(cy) > 1e8) {
        Log::logf("CIGlassDistortion: inputCenter is out of range");
        return {};
    }
    return Image(std::make_shared<GlassNode>(input, texture, int(cx), int(cy), scale));
}

} // namespace

VISTREL_FILTER(CIGlassDistortion)
{
    static const FilterDescriptor d{
        "CIGlassDistortion",
        {
            {"inputImage", ParamType::Image, {}, "the image seen through the glass"},
            {"inputTexture", ParamType::Image, {}, "the glass's relief (lighter is higher)"},
            {"inputCenter", ParamType::Vector, Vector{150, 150}, "how far the texture is moved"},
            {"inputScale", ParamType::Number, 200.0, "the strength of the distortion"},
        },
        build};
    return d;
}

} // namespace vistrel
