#pragma once
// KyImageAccumulator: the engine's image accumulator with a colour-space tag. Each one gets a
// number from a process-wide counter (for diagnostics).
#include "platform/image/ImageAccumulator.h"

#include <memory>

namespace vistrel {

class KyImageAccumulator final : public ImageAccumulator {
public:
    enum class ColorSpace { DeviceRGB, GenericRGB }; // values are stored as given either way

    KyImageAccumulator(const Rect &extent, PixelFormat format);
    KyImageAccumulator(const Rect &extent, PixelFormat format, ColorSpace colorSpace);
    ~KyImageAccumulator() override;

    static std::shared_ptr<KyImageAccumulator> imageAccumulatorWithExtentFormat(const Rect &extent, PixelFormat format);
    static std::shared_ptr<KyImageAccumulator> imageAccumulatorWithExtentFormatColorSpace(const Rect &extent,
                                                                                           PixelFormat format,
                                                                                           ColorSpace colorSpace);
    long number() const { return number_; }
    ColorSpace colorSpace() const { return colorSpace_; }

private:
    ColorSpace colorSpace_;
    long number_;
};

} // namespace vistrel
