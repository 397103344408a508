#include "photo/CorePhotoTemplate.h"

#include "photo/CorePhotoRendering.h"
#include "platform/foundation/Localization.h"
#include "platform/image/TextRenderer.h"
#include "platform/system/KySystemInfo.h"
#include "toolbox/KyCoreUtils.h"

#include <QUrl>

#include <atomic>
#include <mutex>

namespace vistrel {

namespace {

std::atomic<int> builds{0};

Image build()
{
    ++builds;
    const Rect square(0, 0, 250, 250);
    Image background = KyCoreUtils::importImageFromUrl(QUrl(QString::fromStdString(CorePhotoTemplate::backgroundUrl())));
    if (background.isNull())
        background = CorePhotoRendering::failureImage();
    const bool oldRelease = KySystemInfo::isLeopard() || KySystemInfo::isSnowLeopard();
    const Color textColor = oldRelease ? Color(1, 0.5, 0.8) : Color(0.3, 0.5, 1);

    background = KyCoreUtils::scaleImageToFillRect(background, square);
    const std::string text = Localization::localizedString("Template\nphoto...", "photoset");
    Image textImage = KyCoreUtils::imageWith3DTextColorFontShadow(
        QString::fromStdString(text), textColor, TextRenderer::font(QStringLiteral("Marker Felt"), 64), true);
    // Embossed text needs the bundle's shading texture; without it the picture has no text.
    if (textImage.isNull())
        return KyCoreUtils::flattenCoreImage(background);
    textImage = KyCoreUtils::rotateImageBy(textImage, 15);
    textImage = KyCoreUtils::scaleImageToFitInRect(textImage, square);
    return KyCoreUtils::flattenCoreImage(KyCoreUtils::composeImageOverImage(textImage, background));
}

} // namespace

std::string CorePhotoTemplate::backgroundUrl()
{
    if (KySystemInfo::isMountainLion())
        return "file:///Library/Desktop%20Pictures/Galaxy.jpg";
    if (KySystemInfo::isLion())
        return "file:///Library/Desktop%20Pictures/Andromeda%20Galaxy.jpg";
    if (KySystemInfo::isLeopard() || KySystemInfo::isSnowLeopard())
        return "file:///Library/Desktop%20Pictures/Nature/Aurora.jpg";
    return "file:///Library/Desktop%20Pictures/Aqua%20Blue.jpg";
}

Image CorePhotoTemplate::templateImage()
{
    static std::once_flag once;
    static Image image;
    std::call_once(once, [] { image = build(); });
    return image;
}

int CorePhotoTemplate::buildCount() { return builds.load(); }

} // namespace vistrel
