/*
 * Keeps each bundled texture in a file-local slot under one mutex. slot() reads the file through
 * bundleCIImageWithName only while the slot is null and returns a copy of it. dropCaches() empties
 * both slots under the same lock, so the next request reads the file again.
 */
#include "toolbox/KyCoreTextures.h"

#include "platform/foundation/Bundle.h"
#include "platform/image/ImageIO.h"

#include <mutex>

namespace vistrel {

namespace {
std::mutex g_mutex;
Image g_shadingBall;
Image g_fiber;

Image slot(Image &cached, const char *file)
{
    std::lock_guard lock(g_mutex);
    // An unreadable file leaves the slot null, so every later call tries to read it again.
    if (cached.isNull())
        cached = KyCoreTextures::bundleCIImageWithName(QString::fromLatin1(file));
    return cached;
}
} // namespace

Image KyCoreTextures::bundleCIImageWithName(const QString &name)
{
    const QString path = QString::fromStdString(Bundle::main().resourcePath()) + "/" + name;
    return ImageIO::read(path);
}

Image KyCoreTextures::shadingBall() { return slot(g_shadingBall, "TextureShadingBall.png"); }

Image KyCoreTextures::fiber() { return slot(g_fiber, "TextureFiber.png"); }

void KyCoreTextures::dropCaches()
{
    std::lock_guard lock(g_mutex);
    g_shadingBall = Image();
    g_fiber = Image();
}

} // namespace vistrel
