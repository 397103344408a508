#pragma once
// KyCoreTextures: the process-wide cache of the two textures the program's bundle carries, the
// shading ball of embossed text ("TextureShadingBall.png") and the fibre texture of the photo
// effects ("TextureFiber.png"). Each is read on first use and kept until dropCaches().
//
// Thread safety: all operations from any thread; a slot is filled exactly once even when two
// threads ask at the same moment. An image handed out stays valid after its slot is emptied.
#include "platform/image/Image.h"

#include <QString>

namespace vistrel {

class KyCoreTextures {
public:
    KyCoreTextures() = delete;

    // The image of the file in the main bundle's resources folder; none when unreadable.
    static Image bundleCIImageWithName(const QString &name);
    static Image shadingBall();
    static Image fiber();
    static void dropCaches();
};

} // namespace vistrel
