/*
 * Rains ripples over the frame. On each started draw, every drop whose start is more than 3 s old
 * first gets a new start and a random centre. Then the frame is copied into a cached accumulator,
 * and each drop inside its ripple window rewrites the square around it with a rippled crop. Before
 * the start, or without a surface, the frame is returned unchanged.
 */
#include "toolbox/KyCoreWaterSurfaceEffect.h"

#include "platform/foundation/Random.h"
#include "platform/image/Filter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyImageAccumulator.h"
#include "toolbox/KyTimeSource.h"

#include <cmath>

namespace vistrel {

KyCoreWaterSurfaceEffect::KyCoreWaterSurfaceEffect(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreEffect(std::move(surface))
{
    setFps(30);
}

KyCoreWaterSurfaceEffect::~KyCoreWaterSurfaceEffect() = default;

void KyCoreWaterSurfaceEffect::setNumberOfDrops(int drops)
{
    // Values of 50 and more are capped; negatives are kept as they are and make both loops run
    // zero times.
    drops_ = drops > 49 ? float(MaxDrops) : float(drops);
}

Image KyCoreWaterSurfaceEffect::renderOverImage(const Image &frame)
{
    if (!effectDidStart())
        return frame;
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return frame;
    const KyRect bounds = s->surfaceBounds();
    const double W = bounds.width(), H = bounds.height();
    // Made once, from the bounds seen on the first started draw.
    if (!cachedAccumulator_)
        cachedAccumulator_ = KyImageAccumulator::imageAccumulatorWithExtentFormat(Rect(bounds),
                                                                                  ImageAccumulator::PixelFormat::RGBA16);
    const double now = KyTimeSource::now();
    const double tf = timeFactor();

    for (int i = 0; float(i) < drops_; ++i) {
        const double dt = (now - timings_[size_t(i)]) * tf;
        // Both sides carry tf, so a positive time factor drops out: a drop restarts once more than
        // 3 s of clock time have passed since its start.
        if (dt > 3 * tf) {
            if (timings_[size_t(i)] == 0)
                timings_[size_t(i)] = now + double(i) * (3 * tf) / double(drops_);
            else
                timings_[size_t(i)] = now;
            const double u1 = double(Random::next()) / 2147483648.0;
            const double u2 = double(Random::next()) / 2147483648.0;
            centers_[size_t(i)] = KyPoint(float(W * u1), float(H * u2));
        }
    }

    cachedAccumulator_->setImage(frame);
    // A twelfth of the diagonal: bounds of 1200 x 900 give 125, so each square is 375 wide.
    const double rr = std::sqrt(W * W + H * H) / 12;

    for (int i = 0; float(i) < drops_; ++i) {
        const double dt = (now - timings_[size_t(i)]) * tf;
        // Scaled by the time factor: with tf 1, one second after the start p is 0.5.
        const float p = float(dt / 2);
        const KyPoint c = centers_[size_t(i)];
        const Rect square(c.x - 1.5 * rr, c.y - 1.5 * rr, 3 * rr, 3 * rr);
        // Only a rippling drop changes its square: one at rest would write back what is already
        // there, one whose start lies ahead writes nothing.
        if (!(p > 0 && p <= 1))
            continue;
        // Cropped from the accumulator, so a drop overlapping an earlier drop's square ripples
        // what that drop already wrote.
        Image piece = KyCoreUtils::cropImageToRect(cachedAccumulator_->image(), square);
        if (auto ripple = Filter::filterWithName("CIRippleTransition")) {
            ripple->setDefaults();
            ripple->setValueForKey(piece, "inputImage");
            ripple->setValueForKey(piece, "inputTargetImage");
            ripple->setValueForKey(KyCoreUtils::emptyCoreImage(), "inputShadingImage");
            ripple->setValueForKey(KyCoreUtils::coreVectorFromCGRect(square), "inputExtent");
            ripple->setValueForKey(p, "inputTime");
            ripple->setValueForKey((p < 0.4f ? p / 0.4 : 1.0) * 20 * rr / 80, "inputWidth");
            // With rr 125 and p 0.2, the width is 15.6 and the scale 8.33.
            ripple->setValueForKey((20 - 20 * double(p)) * 1.0 * rr / 240, "inputScale");
            ripple->setValueForKey(Vector{c.x, c.y}, "inputCenter");
            if (Image out = ripple->outputImage(); !out.isNull())
                piece = out;
        }
        // A twentieth is trimmed at each edge: the 375 square loses 18.75 on every side, and 337.5
        // is written back.
        const Rect inner(square.x + square.width / 20, square.y + square.height / 20, square.width - square.width / 10,
                         square.height - square.height / 10);
        cachedAccumulator_->setImage(KyCoreUtils::cropImageToRect(piece, inner), inner);
    }
    return cachedAccumulator_->image();
}

} // namespace vistrel
