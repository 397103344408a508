#include "toolbox/KyCoreWaterDropPointer.h"

#include "toolbox/KyCoreSurface.h"

namespace vistrel {

KyCoreWaterDropPointer::KyCoreWaterDropPointer(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreWaterDropEffect(std::move(surface))
{
    setRadius(50);
    moveToPointer();
}

void KyCoreWaterDropPointer::moveToPointer()
{
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return;
    if (std::optional<KyPoint> pointer = s->pointerLocation())
        setEffectOrigin(s->surfaceQualityUpdatedPoint(*pointer));
}

Image KyCoreWaterDropPointer::renderOverImage(const Image &frame)
{
    // Restarted before the drop's own step looks at its clock, so it never ends itself.
    if (linearPulse3Seconds() == -1) {
        moveToPointer();
        startEffect();
    }
    return KyCoreWaterDropEffect::renderOverImage(frame);
}

} // namespace vistrel
