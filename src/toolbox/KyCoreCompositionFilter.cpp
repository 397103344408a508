/*
 * Builds the composition filter's output as one image node. The node draws the background into the
 * output, renders the top image into a scratch buffer over only the part of the output its extent
 * covers, and blends it over using the factor. outputImage reads the keyed inputs and builds and
 * caches the transformed top image and the background as samplers. The update method drops a
 * cached sampler only when its own input differs from the stored one, so unchanged inputs reuse
 * the samplers.
 */
#include "toolbox/KyCoreCompositionFilter.h"

#include "platform/image/nodes/CompositeOverNode.h"

namespace vistrel {

namespace {

// The factor kernel as a node: background first, then the top sample blended over it with f.
class CompositionKernelNode final : public ImageNode {
public:
    // Input 0 is the top image and input 1 the background; render() relies on that order.
    CompositionKernelNode(const Image &src, const Image &bg, float factor, const Rect &extent)
        : ImageNode(extent, {src.node(), bg.node()}), factor_(factor)
    {
    }
    std::string name() const override { return "compositionFilter"; }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        // The background fills the whole output first, so pixels outside the top image's extent
        // keep it unchanged.
        drawInput(1, state, out);
        // Only the overlap of the output tile with the top image's extent, rounded out to whole
        // pixels, is rendered and blended. A tile the top misses, or a factor of 0 (which makes f
        // x T zero, so the output equals the background), costs no top render.
        const PixelRect topRect = out.rect.intersected(PixelRect::enclosing(inputs()[0]->extent()));
        if (topRect.isEmpty() || factor_ == 0)
            return;
        ScratchBuffer top(topRect);
        drawInput(0, state, top.view());
        blendOver(top.view(), out, factor_);
    }

private:
    float factor_;
};

const FilterDescriptor &compositionDescriptor()
{
    static const FilterDescriptor d{
        "KyCoreCompositionFilter",
        {
            {"inputImage", ParamType::Image, {}, "the top image"},
            {"inputBackgroundImage", ParamType::Image, {}, "the bottom image"},
            {"inputFactor", ParamType::Number, {}, "scales the top image's colour and alpha (1 lays it fully)"},
            {"inputTransform", ParamType::Transform, {}, "moves, scales or rotates the top image first"},
            {"inputBounds", ParamType::Vector, {}, "limits the output extent (x, y, width, height)"},
        },
        nullptr};
    return d;
}

} // namespace

KyCoreCompositionFilter::KyCoreCompositionFilter() : Filter(&compositionDescriptor()) {}

KyCoreCompositionFilter::~KyCoreCompositionFilter() = default;

Image KyCoreCompositionFilter::outputImage() const
{
    const FilterInputs in(compositionDescriptor(), values());
    const Image image = in.image("inputImage");
    const Image background = in.image("inputBackgroundImage");
    // Without either image there is no output: a null Image is returned, not the other image
    // alone.
    if (image.isNull() || background.isNull())
        return {};
    // Built only when no sampler is cached. The transform is applied once here and the result is
    // kept in the mutable member, so a const call still fills the cache.
    if (src_.isNull())
        src_ = in.isSet("inputTransform") ? image.transformed(in.transform("inputTransform")) : image;
    if (srcBg_.isNull())
        srcBg_ = background;
    // A background of zero width adds nothing, so the extent is the top's; otherwise it is the
    // union, e.g. top 0,0,100x100 and background 50,0,100x100 give 0,0,150x100.
    Rect extent = srcBg_.extent().width == 0 ? src_.extent() : src_.extent().united(srcBg_.extent());
    // Bounds only narrow the extent, never widen it.
    if (in.isSet("inputBounds"))
        extent = extent.intersected(in.vector("inputBounds").toRect());
    return Image(std::make_shared<CompositionKernelNode>(src_, srcBg_, float(in.number("inputFactor")), extent));
}

void KyCoreCompositionFilter::updateImageWithInputImageBackgroundImageFactorTransformBounds(
    const Image &image, const Image &background, double factor, const std::optional<AffineTransform> &transform,
    const std::optional<Vector> &bounds)
{
    // Comparing with the stored image before setting keeps the cached top sampler when the same
    // image comes again.
    const FilterValue current = valueForKey("inputImage");
    if (!current.isSet() || current.image() != image) {
        clearSrcSampler();
        setValueForKey(image, "inputImage");
    }
    const FilterValue currentBg = valueForKey("inputBackgroundImage");
    if (!currentBg.isSet() || currentBg.image() != background) {
        clearSrcBgSampler();
        setValueForKey(background, "inputBackgroundImage");
    }
    // With no transform given, the stored transform (if any) and the top sampler built from it
    // both stay.
    if (transform) {
        const FilterValue currentT = valueForKey("inputTransform");
        if (!currentT.isSet() || currentT.transform() != *transform) {
            clearSrcSampler();
            setValueForKey(*transform, "inputTransform");
        }
    }
    // Bounds left out keep whatever bounds were set before. The factor is set on every call but
    // drops no sampler, since outputImage reads it afresh each time.
    if (bounds)
        setValueForKey(*bounds, "inputBounds");
    setValueForKey(factor, "inputFactor");
}

void KyCoreCompositionFilter::clearSrcSampler() { src_ = Image(); }

void KyCoreCompositionFilter::clearSrcBgSampler() { srcBg_ = Image(); }

Value KyCoreCompositionFilter::customAttributes()
{
    return Value::dictionary({
        {"inputImage", Value::dictionary()},
        {"inputBackgroundImage", Value::dictionary()},
        {"inputTransform", Value::dictionary()},
        {"inputFactor", Value::dictionary({{"CIAttributeType", "CIAttributeTypeScalar"}})},
    });
}

// Kernel text matching render(): f scales all four channels of the top sample, and the background
// is weighted by one minus the scaled alpha.
std::string KyCoreCompositionFilter::factorFilterString()
{
    return "kernel vec4 compositionFilter(sampler src, sampler bg, float f)\n"
           "{\n"
           "    vec4 t = sample(src, samplerCoord(src));\n"
           "    vec4 b = sample(bg, samplerCoord(bg));\n"
           "    return f * t + (1.0 - f * t.a) * b;\n"
           "}\n";
}

// This kernel text returns only the top sample; its bg sampler is declared but not read.
std::string KyCoreCompositionFilter::filterString()
{
    return "kernel vec4 compositionFilter(sampler src, sampler bg)\n"
           "{\n"
           "    return sample(src, samplerCoord(src));\n"
           "}\n";
}

} // namespace vistrel
