/*
 * Builds, once per process, the picture that template photos show. It reads the desktop picture,
 * or falls back to a flat square. It then lays the rotated embossed text over the picture and
 * flattens the result. templateImage guards the build with call_once, and builds counts how many
 * times build has run, for tests.
 */
#include "photo/CorePhotoTemplate.h"

#include "platform/foundation/Localization.h"
#include "platform/image/TextRenderer.h"
#include "platform/system/KySystemInfo.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreUtils.h"

#include <QUrl>

#include <atomic>
#include <mutex>

namespace vistrel {

namespace {

std::atomic<int> builds{0};

Image build()
{
    // Because templateImage calls build only inside call_once, this count stays at 1 after the
    // first use.
    ++builds;
    const Rect square(0, 0, 250, 250);
    // Built once per process, so a picture that cannot be read is logged once.
    Image background;
    if (const std::optional<std::string> file = CorePhotoTemplate::backgroundFile())
        background = KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(QString::fromStdString(*file)));
    // An unreadable or empty picture is treated the same as having no desktop picture.
    if (background.isNull() || background.extent().isEmpty())
        background = KyCoreUtils::emptyCoreImageWithExtentAndColor(square, Color(0.3f, 0.3f, 0.5f));
    else
        background = KyCoreUtils::scaleImageToFillRect(background, square);
    // The text colour depends on the system release that KySystemInfo reports.
    const bool oldRelease = KySystemInfo::isLeopard() || KySystemInfo::isSnowLeopard();
    const Color textColor = oldRelease ? Color(1, 0.5, 0.8) : Color(0.3, 0.5, 1);

    const std::string text = Localization::localizedString("Template\nphoto...", "photoset");
    Image textImage = KyCoreUtils::imageWith3DTextColorFontShadow(
        QString::fromStdString(text), textColor, TextRenderer::font(QStringLiteral("Marker Felt"), 64), true);
    // Embossed text needs the bundle's shading texture; without it the picture has no text.
    if (textImage.isNull())
        return KyCoreUtils::flattenCoreImage(background);
    textImage = KyCoreUtils::rotateImageBy(textImage, 15);
    // The text is fitted after it is turned, so the corners of the rotated text stay inside the
    // 250 x 250 square.
    textImage = KyCoreUtils::scaleImageToFitInRect(textImage, square);
    // Flattening keeps the composed result as one picture, so later uses do not re-run the
    // composition.
    return KyCoreUtils::flattenCoreImage(KyCoreUtils::composeImageOverImage(textImage, background));
}

} // namespace

std::optional<std::string> CorePhotoTemplate::backgroundFile()
{
    return KyMultiMonitor::primaryWallPaper();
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
