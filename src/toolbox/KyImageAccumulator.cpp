#include "toolbox/KyImageAccumulator.h"

#include <atomic>

namespace vistrel {

namespace {
std::atomic<long> g_counter{0};
}

KyImageAccumulator::KyImageAccumulator(const Rect &extent, PixelFormat format)
    : KyImageAccumulator(extent, format, ColorSpace::DeviceRGB)
{
}

KyImageAccumulator::KyImageAccumulator(const Rect &extent, PixelFormat format, ColorSpace colorSpace)
    : ImageAccumulator(extent, format), colorSpace_(colorSpace), number_(++g_counter)
{
}

// Its pixels go with it. They are not cleared first: a snapshot taken of them (image()) shares
// them, and clearing would copy the whole buffer only to fill a copy that nobody can see.
KyImageAccumulator::~KyImageAccumulator() = default;

std::shared_ptr<KyImageAccumulator> KyImageAccumulator::imageAccumulatorWithExtentFormat(const Rect &extent,
                                                                                         PixelFormat format)
{
    return std::make_shared<KyImageAccumulator>(extent, format);
}

std::shared_ptr<KyImageAccumulator> KyImageAccumulator::imageAccumulatorWithExtentFormatColorSpace(
    const Rect &extent, PixelFormat format, ColorSpace colorSpace)
{
    return std::make_shared<KyImageAccumulator>(extent, format, colorSpace);
}

} // namespace vistrel
