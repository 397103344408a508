#pragma once
// KyCoreCompositionFilter: lays one image, optionally moved by an affine transform and faded by a
// factor, source-over onto a background in one kernel pass:
//
//     out = f x T + (1 - f x T.alpha) x B        (premultiplied, all four channels)
//
// T is the top image's sample (through its transform), B the background's; outside an image's
// extent a sample is transparent. f = 1 is plain source-over. The extent is the union of both
// extents (the top's alone when the background's has zero width), cut to inputBounds when set.
//
// Inputs by key: "inputImage", "inputBackgroundImage", "inputFactor" (number), "inputTransform"
// (affine transform), "inputBounds" (vector x, y, width, height). The samplers (the transformed
// top image and the background) are made by the first outputImage() and kept until an update
// whose input actually changed drops them, so a filter reused frame after frame with the same
// images does not rebuild them.
//
// Thread safety: one thread at a time per filter (as every Filter); output images go anywhere.
#include "platform/foundation/Value.h"
#include "platform/image/Filter.h"

#include <optional>
#include <string>

namespace vistrel {

class KyCoreCompositionFilter final : public Filter {
public:
    KyCoreCompositionFilter();
    ~KyCoreCompositionFilter() override;

    Image outputImage() const override;

    // Inputs for another pass: drops only the samplers whose input changed. A missing transform
    // keeps the current transform and sampler; bounds are set only when given; the factor always.
    void updateImageWithInputImageBackgroundImageFactorTransformBounds(const Image &image, const Image &background,
                                                                       double factor,
                                                                       const std::optional<AffineTransform> &transform,
                                                                       const std::optional<Vector> &bounds);
    void clearSrcSampler();
    void clearSrcBgSampler();

    // The cached samplers (none when not built or dropped): for callers that check reuse.
    const Image &srcSampler() const { return src_; }
    const Image &srcBgSampler() const { return srcBg_; }

    // Attributes of the described inputs: three with empty dictionaries, "inputFactor" scalar.
    static Value customAttributes();
    // The kernel texts: the factor kernel that the filter applies, and the plain two-sampler one.
    static std::string factorFilterString();
    static std::string filterString();

private:
    mutable Image src_;
    mutable Image srcBg_;
};

} // namespace vistrel
