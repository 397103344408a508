#include "editor/documents/EditorExport.h"

#include "editor/canvas/EditorViewController.h"
#include "editor/documents/SavePanelAccessories.h"
#include "library/PhotoSet.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/image/LargeImage.h"
#include "platform/image/Rect.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreBandRenderer.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vistrel {

namespace {

Image readImage(const std::string &path)
{
    if (!FileUtils::exists(path))
        return Image();
    return KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// The background photo: the set's own, else the editor's. Read once for all the screens.
Image backgroundPhoto(const std::optional<std::string> &base, const Image &editors)
{
    Image image;
    if (base)
        image = readImage(*base + "-xxx.jpg");
    return image.isNull() ? editors : image;
}

// The colour or the photo over the whole of the surface's bounds.
Image wallpaperBackground(const WallpaperOptions &options, const Image &photo, const KyRect &bounds)
{
    if (options.color)
        return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(bounds), *options.color);
    if (photo.isNull())
        return photo;
    return KyCoreUtils::scaleImageToFillRect(photo, Rect(bounds));
}

std::function<void(int, int)> &bandHook()
{
    static std::function<void(int, int)> hook;
    return hook;
}

// A photo of a wallpaper: drawn as the canvas draws it, and then it keeps nothing for a later
// render (its rendering and picture stay only in the image the bands keep while they have room for
// it, KyCoreBandRenderer::kMaxKeptBytes; beyond that it is rendered, and its picture read, again for
// each band it crosses). So the memory of its composition follows a band, not the number of photos
// in the set.
//
// It keeps no rasterised rendering either (8 bytes a pixel of the photo and its shadow): its image
// stays a recipe over its picture, read on the rasterised rendering's pixel grid
// (CorePhotoRendering::onPixelGrid) and drawn anew for each band it crosses.
class WallpaperPhoto final : public CorePhoto {
public:
    WallpaperPhoto(const Value &record, const std::shared_ptr<KyCoreSurface> &surface) : CorePhoto(record, surface)
    {
        setDoCache(false);
    }
    Image renderElement() override
    {
        Image image = CorePhoto::renderElement();
        dropCaches();
        return image;
    }
};

float diagonal(const KyRect &r) { return std::sqrt(r.width() * r.width() + r.height() * r.height()); }

} // namespace

std::vector<std::string> EditorExport::wallpaperPaths(const std::string &path, int count)
{
    if (count <= 1)
        return {path};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot + 1) : std::string();
    // The word comes from the texts table; one that would lead into another folder is not used.
    std::string word = Localization::localizedString("screen", "savepanel");
    if (word.empty() || word.find_first_of(std::string("/\0", 2)) != std::string::npos)
        word = "screen";
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i)
        paths.push_back(stem + " " + word + " " + std::to_string(i) + (hasExtension ? "." + extension : std::string()));
    return paths;
}

std::string EditorExport::wallpaperSizeError(const WallpaperOptions &options)
{
    const auto fits = [](const KySize &size) {
        return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 0 && size.height >= 0 &&
               size.width <= kMaxWallpaperSide && size.height <= kMaxWallpaperSide &&
               std::ceil(double(size.width)) * std::ceil(double(size.height)) <= double(kMaxWallpaperPixels);
    };
    std::vector<KySize> made{options.size};
    if (options.size.width == 0 || options.size.height == 0) {
        // The present screens: the first one's size, or with several the whole desktop, which a
        // per-screen export draws before it cuts the screens out.
        const std::vector<KyScreen> screens = KyMultiMonitor::screenSource()->screens();
        made = {screens.empty() ? KyMultiMonitor::surface().size : screens.front().frame.size};
        if (options.size.width == 0 && screens.size() > 1)
            made.push_back(KyMultiMonitor::surface().size);
    }
    for (const KySize &size : made) {
        if (!fits(size)) {
            // The limits in the text are kMaxWallpaperSide and kMaxWallpaperPixels.
            return savePanelText("A wallpaper cannot be made at %@ pixels: it can be at most 16384 pixels wide or "
                                 "high, and 200 million pixels in all.",
                                 formatC("%.0f x %.0f", double(size.width), double(size.height)));
        }
    }
    return {};
}

int EditorExport::wallpaperCount(const WallpaperOptions &options)
{
    const size_t screens = KyMultiMonitor::screenSource()->screens().size();
    return options.size.width == 0 && screens > 1 ? int(screens) : 1;
}

void EditorExport::setBandHookForTesting(std::function<void(int image, int band)> hook)
{
    bandHook() = std::move(hook);
}

WallpaperPlan EditorExport::planWallpaper(EditorViewController &controller, const WallpaperOptions &options)
{
    PhotoSet::storePendingChanges();
    WallpaperPlan plan;
    plan.options = options;
    plan.screens = KyMultiMonitor::screenSource()->screens();
    plan.desktop = KyMultiMonitor::surface();
    plan.size = options.size;
    plan.perScreen = plan.size.width == 0 && plan.screens.size() > 1;
    if (plan.size.width == 0 || plan.size.height == 0)
        plan.size = plan.screens.empty() ? plan.desktop.size : plan.screens.front().frame.size;
    // The editor holds the current set: a copy of it costs far less than reading its layout file again
    // on the worker, which could not be stopped midway.
    if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet()) {
        plan.records = set->photosCopy();
        plan.backgroundBase = set->backgroundPhoto();
    }
    if (!options.color)
        plan.canvasBackground = controller.backgroundImage();
    return plan;
}

namespace {

// One image of a wallpaper: a surface of its size (for one screen, a view of the whole desktop),
// the set's photos on it, and the pixels of the image within the surface's render space.
struct WallpaperImage {
    std::shared_ptr<KyCoreSurface> surface;
    std::vector<KyCoreElementPtr> photos;
    PixelRect pixels;

    WallpaperImage(const WallpaperPlan &plan, std::size_t i)
    {
        if (plan.perScreen) {
            const KyRect screen = plan.screens[i].frame;
            const KyPoint origin(screen.x() - plan.desktop.x(), screen.y() - plan.desktop.y());
            surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, screen.width(), screen.height()), origin,
                                                      plan.desktop.size);
            pixels = {int(origin.x), int(origin.y), int(screen.width()), int(screen.height())};
        } else {
            surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, plan.size.width, plan.size.height));
            pixels = {0, 0, int(plan.size.width), int(plan.size.height)};
        }
        // The photos are drawn off the surface's layers: its draw pass never runs.
        photos.reserve(plan.records.size());
        for (const Value &record : plan.records)
            photos.push_back(std::make_shared<WallpaperPhoto>(record, surface));
    }
    ~WallpaperImage()
    {
        photos.clear();
        surface->prepareEnd();
    }
    WallpaperImage(const WallpaperImage &) = delete;
    WallpaperImage &operator=(const WallpaperImage &) = delete;
};

ExportResult cancelled()
{
    Log::write("Export: the wallpaper was cancelled; nothing was written");
    ExportResult result;
    result.error = "cancelled";
    result.cancelled = true;
    return result;
}

} // namespace

ExportResult EditorExport::writeWallpaper(const WallpaperPlan &plan, const std::string &path,
                                          const std::function<bool()> &stop, const WallpaperProgress &progress)
{
    ExportResult result;
    const auto stopped = [&stop] { return stop && stop(); };
    const Image photo = plan.options.color ? Image() : backgroundPhoto(plan.backgroundBase, plan.canvasBackground);
    const std::function<void(int, int)> hook = bandHook();
    const int count = plan.count();
    const std::vector<std::string> paths = wallpaperPaths(path, count);
    // Every image is complete in its temporary file before any takes its name; the temporary
    // files go with `files` otherwise.
    std::vector<std::unique_ptr<QSaveFile>> files;
    for (int i = 0; i < count; ++i) {
        const WallpaperImage image(plan, std::size_t(i));
        KyCoreBandRenderer bands(image.photos, wallpaperBackground(plan.options, photo, image.surface->surfaceBounds()),
                                 image.pixels);
        files.push_back(std::make_unique<QSaveFile>(QString::fromStdString(paths[std::size_t(i)])));
        QSaveFile &file = *files.back();
        if (!file.open(QIODevice::WriteOnly)) {
            failed(file, paths[std::size_t(i)], &result.error);
            return result;
        }
        JpegRowWriter jpeg(image.pixels.w, image.pixels.h, 85, [&file](const char *bytes, std::size_t size) {
            return file.write(bytes, qint64(size)) == qint64(size);
        });
        while (!bands.done()) {
            if (hook)
                hook(i, bands.bandsDrawn());
            if (stopped())
                return cancelled();
            const QImage band = bands.next(stop);
            if (band.isNull() && stopped())
                return cancelled();
            if (band.isNull()) {
                result.error = "\"" + paths[std::size_t(i)] + "\" could not be written: the image could not be drawn";
                file.cancelWriting();
                Log::logf("Export: %s", result.error.c_str());
                return result;
            }
            if (!jpeg.writeRows(pictureOf(band)))
                break;
            if (progress)
                progress(i, bands.bandsDrawn(), bands.bandCount());
        }
        if (!jpeg.finish()) {
            if (!jpeg.error().empty())
                Log::logf("Export: the JPEG coder failed: %s", jpeg.error().c_str());
            failed(file, paths[std::size_t(i)], &result.error);
            return result;
        }
        if (hook && i + 1 == count)
            hook(i, bands.bandCount());
    }
    // Quitting meanwhile: no image takes its name.
    if (stopped())
        return cancelled();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i]->commit()) {
            failed(*files[i], paths[i], &result.error);
            // The images already placed go too: no part of the set stays.
            for (const std::string &placed : result.written)
                QFile::remove(QString::fromStdString(placed));
            result.written.clear();
            return result;
        }
        result.written.push_back(paths[i]);
    }
    return result;
}

ExportResult EditorExport::exportWallpaper(EditorViewController &controller, const std::string &path,
                                           const WallpaperOptions &options)
{
    ExportResult result;
    result.error = wallpaperSizeError(options);
    if (!result.ok())
        return result;
    return writeWallpaper(planWallpaper(controller, options), path);
}

ExportResult EditorExport::exportPhoto(EditorViewController &controller, const std::string &path,
                                       const PhotoExportOptions &options)
{
    ExportResult result;
    const std::shared_ptr<CorePhoto> selected = controller.selectedPhoto();
    if (!selected) {
        result.error = "No photo is selected.";
        return result;
    }
    // A photo of its own on the canvas's surface, not added to it and drawing from the full copy.
    const std::shared_ptr<KyCoreSurface> &canvas = controller.coreSurface();
    auto photo = std::make_shared<CorePhoto>(selected->properties(), canvas);

    float scale = diagonal(KyMultiMonitor::surface()) / std::max(1.0f, diagonal(canvas->surfaceBounds()));
    if (options.sizeItem == 0)
        scale /= 2;
    else if (options.sizeItem == 2)
        scale *= 2;
    photo->setSize(photo->size() * scale);
    if (options.sourceOnly) {
        photo->setShowCaption(false);
        photo->setShadowColorThickness(std::nullopt, 0);
        photo->setFrameSize(0);
        photo->setRotation(0);
    } else {
        if (!options.shadow)
            photo->setShadowColorThickness(std::nullopt, 0);
        if (options.straighten)
            photo->setRotation(0);
    }
    Image image = photo->render();
    if (!options.sourceOnly && options.background && !image.isNull())
        image = KyCoreUtils::composeImageOverImage(
            image, KyCoreUtils::emptyCoreImageWithExtentAndColor(image.extent(), *options.background));
    const QImage pixels = KyCoreUtils::imageFromCoreImage(image);
    photo->dropCaches();
    if (pixels.isNull()) {
        result.error = "The photo could not be drawn.";
        return result;
    }
    if (writeImage(pixels, path, "PNG", &result.error))
        result.written.push_back(path);
    return result;
}

bool EditorExport::writeImage(const QImage &image, const std::string &path, const char *format, std::string *error)
{
    QSaveFile file(QString::fromStdString(path));
    if (!encodeImage(image, file, path, format, error))
        return false;
    if (!file.commit())
        return failed(file, path, error);
    return true;
}

bool EditorExport::encodeImage(const QImage &image, QSaveFile &file, const std::string &path, const char *format,
                               std::string *error)
{
    if (file.open(QIODevice::WriteOnly) && image.save(&file, format, std::strcmp(format, "JPEG") == 0 ? 85 : -1))
        return true;
    return failed(file, path, error);
}

bool EditorExport::failed(QSaveFile &file, const std::string &path, std::string *error)
{
    const std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    const std::string text =
        "\"" + path + "\" could not be written: " + (reason.empty() ? "the image could not be encoded" : reason);
    if (error)
        *error = text;
    Log::logf("Export: %s", text.c_str());
    return false;
}

} // namespace vistrel
