/*
 * Bends each frame around the pointer with a bump-distortion filter, built lazily under the
 * surface lock and reused across frames.
 */
#include "toolbox/KyCoreRubberBouncePointer.h"

#include "platform/image/Filter.h"
#include "toolbox/KyCoreSurface.h"

#include <mutex>

namespace vistrel {

KyCoreRubberBouncePointer::KyCoreRubberBouncePointer(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreEffect(std::move(surface))
{
    setFps(15);
}

KyCoreRubberBouncePointer::~KyCoreRubberBouncePointer() = default;

void KyCoreRubberBouncePointer::setRadius(float radius)
{
    std::shared_ptr<KyCoreSurface> s = surface();
    // With no surface the lock stays empty and the radius is stored unlocked.
    std::unique_lock<std::recursive_mutex> lock;
    if (s)
        lock = std::unique_lock(s->surfaceLock());
    radius_.store(radius);
    // The radius reaches the filter only when it is built, so dropping the filter makes the next
    // draw use the new radius.
    bumpFilter_.reset();
}

Image KyCoreRubberBouncePointer::renderOverImage(const Image &frame)
{
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return frame;
    std::lock_guard lock(s->surfaceLock());
    if (!bumpFilter_) {
        bumpFilter_ = Filter::filterWithName("CIBumpDistortion");
        if (!bumpFilter_)
            return frame;
        bumpFilter_->setDefaults();
        bumpFilter_->setValueForKey(radius_.load(), "inputRadius");
    }
    // With no pointer location the bump is centred on the origin.
    const KyPoint pointer = s->pointerLocation().value_or(KyPoint(0, 0));
    bumpFilter_->setValueForKey(frame, "inputImage");
    // For pulse1Seconds() of 0 the scale is -0.25; for 1 it is -0.5.
    bumpFilter_->setValueForKey(float(-0.25 * pulse1Seconds() - 0.25), "inputScale");
    bumpFilter_->setValueForKey(Vector{pointer.x, pointer.y}, "inputCenter");
    const Image out = bumpFilter_->outputImage();
    // A failed filter output leaves the frame unchanged.
    return out.isNull() ? frame : out;
}

} // namespace vistrel
