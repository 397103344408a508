/*
 * Loads the splash resource from the bundle and flattens it into an Image.
 */
#include "photo/SplashInfo.h"

#include "toolbox/KyCoreUtils.h"

namespace vistrel {

Image SplashInfo::splashImage()
{
    return KyCoreUtils::flattenCoreImage(KyCoreUtils::bundleCIImageWithName(QString::fromLatin1(kResourceName)));
}

} // namespace vistrel
