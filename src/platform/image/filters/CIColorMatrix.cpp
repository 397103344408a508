// CIColorMatrix: each output channel is the dot product of the pixel's (r, g, b, a) with one
// vector, plus a bias: r' = s·R + bias.X, g' = s·G + bias.Y, b' = s·B + bias.Z, a' = s·A + bias.W,
// on straight (unpremultiplied) colour. The extent stays the input's.
#include "platform/image/Filter.h"
#include "platform/image/PointwiseNode.h"

namespace vistrel {

namespace {

class ColorMatrixNode final : public PointwiseNode {
public:
    ColorMatrixNode(const Image &input, const Vector rows[4], const Vector &bias)
        : PointwiseNode(input, keepsAlpha(rows, bias) ? Colour::Premultiplied : Colour::Straight, "CIColorMatrix")
    {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                m_[r][c] = float(rows[r].at(c));
            b_[r] = float(bias.at(r));
        }
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            const float s[4] = {p[0], p[1], p[2], p[3]};
            for (int r = 0; r < 4; ++r)
                p[r] = m_[r][0] * s[0] + m_[r][1] * s[1] + m_[r][2] * s[2] + m_[r][3] * s[3] + b_[r];
        }
    }

    // When alpha passes through unchanged and colour depends on colour alone (no alpha column, no
    // colour bias), the matrix gives the same result on premultiplied values: a x M(c / a) = M(c).
    static bool keepsAlpha(const Vector rows[4], const Vector &bias)
    {
        return rows[3].at(0) == 0 && rows[3].at(1) == 0 && rows[3].at(2) == 0 && rows[3].at(3) == 1 &&
               rows[0].at(3) == 0 && rows[1].at(3) == 0 && rows[2].at(3) == 0 && bias.at(0) == 0 &&
               bias.at(1) == 0 && bias.at(2) == 0 && bias.at(3) == 0;
    }

private:
    float m_[4][4];
    float b_[4];
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    const Vector rows[4] = {in.vector("inputRVector"), in.vector("inputGVector"), in.vector("inputBVector"),
                            in.vector("inputAVector")};
    return Image(std::make_shared<ColorMatrixNode>(input, rows, in.vector("inputBiasVector")));
}

} // namespace

VISTREL_FILTER(CIColorMatrix)
{
    static const FilterDescriptor d{
        "CIColorMatrix",
        {
            {"inputImage", ParamType::Image, {}, "the image to recolour"},
            {"inputRVector", ParamType::Vector, Vector{1, 0, 0, 0}, "weights of (r, g, b, a) for red"},
            {"inputGVector", ParamType::Vector, Vector{0, 1, 0, 0}, "weights of (r, g, b, a) for green"},
            {"inputBVector", ParamType::Vector, Vector{0, 0, 1, 0}, "weights of (r, g, b, a) for blue"},
            {"inputAVector", ParamType::Vector, Vector{0, 0, 0, 1}, "weights of (r, g, b, a) for alpha"},
            {"inputBiasVector", ParamType::Vector, Vector{0, 0, 0, 0}, "added to (r, g, b, a) afterwards"},
        },
        build};
    return d;
}

} // namespace vistrel
