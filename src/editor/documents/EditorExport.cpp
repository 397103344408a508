#include "editor/documents/EditorExport.h"

#include "editor/canvas/EditorViewController.h"
#include "editor/documents/SavePanelAccessories.h"
#include "library/PhotoSet.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/image/LargeImage.h"
#include "platform/image/Rect.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QThread>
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
Image backgroundPhoto(EditorViewController &controller, const std::shared_ptr<PhotoSet> &set)
{
    Image image;
    if (set)
        if (std::optional<std::string> base = set->backgroundPhoto())
            image = readImage(*base + "-xxx.jpg");
    if (image.isNull())
        image = controller.backgroundImage();
    return image;
}

Image wallpaperBackground(const WallpaperOptions &options, const KyRect &desktop, const Image &photo,
                          const KyRect &bounds)
{
    if (options.color)
        return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(desktop), *options.color);
    if (photo.isNull())
        return photo;
    return KyCoreUtils::scaleImageToFillRect(photo, Rect(bounds));
}

// The wallpaper export in progress: one at a time, stopped by cancelWallpaper().
bool wallpaperInProgress = false;
bool wallpaperCancelled = false;

// Lets the main loop run between two pieces of a wallpaper (no user input, so no command starts
// meanwhile); false once the export is to stop.
bool continueWallpaper()
{
    if (!wallpaperCancelled)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return !wallpaperCancelled;
}

// Composes the surface's layer caches on its own thread; the main loop turns every 10 ms while it
// runs (not for a composition done within the first few milliseconds). False once the export is
// to stop: the composition may then still be finishing its present batch.
bool composeLayersAhead(KyCoreSurface &surface)
{
    surface.prepareLayerCaches();
    for (int waited = 0; surface.preparingLayerCaches(); waited += 2) {
        if (waited % 10 == 8 && !continueWallpaper())
            return false;
        QThread::msleep(2);
    }
    return !wallpaperCancelled;
}

// A photo of a wallpaper: drawn as the canvas draws it, and then it keeps nothing for a later
// render (its rendering and picture stay only in the image being composed). A wallpaper draws each
// photo once: so the memory of its composition follows the batch of photos being composed, not the
// number of photos in the set.
class WallpaperPhoto final : public CorePhoto {
public:
    using CorePhoto::CorePhoto;
    Image renderElement() override
    {
        Image image = CorePhoto::renderElement();
        dropCaches();
        return image;
    }
};

// Marks the wallpaper export in progress for its lifetime; not started while another runs.
struct WallpaperRun {
    const bool started = !wallpaperInProgress;
    WallpaperRun()
    {
        if (!started) {
            Log::write("Export: a wallpaper is already being exported");
            return;
        }
        wallpaperInProgress = true;
        wallpaperCancelled = false;
    }
    ~WallpaperRun()
    {
        if (started)
            wallpaperInProgress = false;
    }
    WallpaperRun(const WallpaperRun &) = delete;
    WallpaperRun &operator=(const WallpaperRun &) = delete;
};

std::vector<QImage> drawWallpapers(EditorViewController &controller, const WallpaperOptions &options,
                                   const std::function<void(int)> &progress);

// Rows per band: a multiple of the context's tile sizes, so the bands cut no tile apart.
constexpr int kBandRows = 256;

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

void EditorExport::cancelWallpaper()
{
    if (wallpaperInProgress)
        wallpaperCancelled = true;
}

bool EditorExport::wallpaperRunning() { return wallpaperInProgress; }

QImage EditorExport::drawInBands(const Image &image, const std::function<bool()> &between)
{
    const Rect e = image.extent();
    if (image.isNull() || e.width == 0 || e.isInfinite() || e.isEmpty())
        return KyCoreUtils::imageFromCoreImage(image);
    const PixelRect whole = PixelRect::enclosing(e);
    QImage out;
    for (int y = whole.y; y < whole.maxY(); y += kBandRows) {
        if (y > whole.y && between && !between())
            return QImage();
        const int rows = std::min(kBandRows, whole.maxY() - y);
        const QImage band = Context::shared().createQImage(image, Rect(whole.x, y, whole.w, rows),
                                                           QImage::Format_ARGB32_Premultiplied);
        if (band.isNull() || band.width() != whole.w || band.height() != rows)
            return QImage(); // told by the context
        if (out.isNull()) {
            out = QImage(whole.w, whole.h, QImage::Format_ARGB32_Premultiplied);
            if (out.isNull()) {
                Log::logf("Export: cannot allocate %dx%d pixels", whole.w, whole.h);
                return QImage();
            }
        }
        // The frame is y down, the plane y up: the band's top row lies `whole.maxY() - y - rows` down.
        const int top = whole.maxY() - y - rows;
        const qsizetype bytes = std::min(band.bytesPerLine(), out.bytesPerLine());
        for (int row = 0; row < rows; ++row)
            std::memcpy(out.scanLine(top + row), band.constScanLine(row), size_t(bytes));
    }
    return out;
}

std::vector<QImage> EditorExport::renderWallpapers(EditorViewController &controller, const WallpaperOptions &options,
                                                   const std::function<void(int)> &progress)
{
    if (const std::string error = wallpaperSizeError(options); !error.empty()) {
        Log::logf("Export: %s", error.c_str());
        return {};
    }
    const WallpaperRun run;
    if (!run.started)
        return {};
    return drawWallpapers(controller, options, progress);
}

namespace {

std::vector<QImage> drawWallpapers(EditorViewController &controller, const WallpaperOptions &options,
                                   const std::function<void(int)> &progress)
{
    PhotoSet::storePendingChanges();
    const std::vector<KyScreen> screens = KyMultiMonitor::screenSource()->screens();
    const KyRect desktop = KyMultiMonitor::surface();
    KySize size = options.size;
    const bool perScreen = size.width == 0 && screens.size() > 1;
    const size_t count = perScreen ? screens.size() : 1;
    if (size.width == 0 || size.height == 0)
        size = screens.empty() ? desktop.size : screens.front().frame.size;

    // The present arrangement's layout, read without touching the store.
    const std::string setId = PhotoSet::currentPhotoSetId().value_or("Default");
    const std::shared_ptr<PhotoSet> set =
        PhotoSet::photoSetWithIdAndDisplaySetIsTemp(setId, KyMultiMonitor::displaySetString(), true);
    const Image photo = options.color ? Image() : backgroundPhoto(controller, set);

    std::vector<QImage> images;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && progress)
            progress(static_cast<int>(i));
        if (!continueWallpaper())
            return {};
        std::shared_ptr<KyCoreSurface> surface;
        if (perScreen) {
            const KyRect screen = screens[i].frame;
            surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, screen.width(), screen.height()),
                                                      KyPoint(screen.x() - desktop.x(), screen.y() - desktop.y()),
                                                      desktop.size);
        } else {
            surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, size.width, size.height));
        }
        if (set)
            for (const Value &record : set->photosCopy())
                surface->addCoreElementOnLayer(std::make_shared<WallpaperPhoto>(record, surface),
                                               EditorViewController::kPhotoLayer);
        const Image background = wallpaperBackground(options, desktop, photo, surface->surfaceBounds());
        if (!background.isNull())
            surface->setBackgroundImage(background);
        // The photos' layer is composed on the surface's own thread, a batch of photos at a time,
        // while the main loop runs here; the snapshot then only places the finished layer.
        if (!composeLayersAhead(*surface)) {
            surface->prepareEnd(); // ends the composition after its present batch
            return {};
        }
        QImage frame = EditorExport::drawInBands(surface->renderSnapShot(), continueWallpaper);
        // The surface's layer caches go before the image is converted: the two never add up.
        surface->prepareEnd();
        surface.reset();
        if (wallpaperCancelled)
            return {};
        const QSize wanted = perScreen ? QSize(int(screens[i].frame.width()), int(screens[i].frame.height()))
                                       : QSize(int(size.width), int(size.height));
        // A viewport surface renders the whole desktop: the screen's part is cut out of it (the
        // frame is y down, the desktop's coordinates y up).
        if (perScreen && frame.size() == QSize(int(desktop.width()), int(desktop.height()))) {
            const KyRect screen = screens[i].frame;
            frame = frame.copy(int(screen.x() - desktop.x()), int(desktop.maxY() - screen.maxY()), wanted.width(),
                               wanted.height());
        }
        if (!frame.isNull() && frame.size() != wanted)
            frame = frame.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        images.push_back(std::move(frame).convertToFormat(QImage::Format_RGB32));
    }
    return images;
}

} // namespace

// Encodes a wallpaper (a second or more for a very large one) a band of rows at a time into
// memory, letting the main loop run between bands, then writes it to the file's temporary. False
// when the export is to stop (nothing written) or the file cannot be written (told).
bool EditorExport::encodeWallpaper(const QImage &image, QSaveFile &file, const std::string &path, std::string *error)
{
    char *bytes = nullptr;
    std::size_t size = 0;
    std::FILE *memory = ::open_memstream(&bytes, &size);
    const bool encoded = memory && image.format() == QImage::Format_RGB32 &&
                         encodeJpeg(pictureOf(image), memory, 85, continueWallpaper);
    if (memory)
        std::fclose(memory);
    const std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);
    if (wallpaperCancelled)
        return false;
    if (!encoded || !file.open(QIODevice::WriteOnly) || file.write(bytes, qint64(size)) != qint64(size))
        return failed(file, path, error);
    return true;
}

ExportResult EditorExport::exportWallpaper(EditorViewController &controller, const std::string &path,
                                           const WallpaperOptions &options, const std::function<void(int)> &progress)
{
    ExportResult result;
    result.error = wallpaperSizeError(options);
    if (!result.ok())
        return result;
    const WallpaperRun run;
    if (!run.started) {
        result.error = "Another wallpaper is being exported.";
        return result;
    }
    const std::vector<QImage> images = drawWallpapers(controller, options, progress);
    if (images.empty()) {
        Log::write("Export: the wallpaper was cancelled; nothing was written");
        result.error = "cancelled";
        result.cancelled = true;
        return result;
    }
    const std::vector<std::string> paths = wallpaperPaths(path, static_cast<int>(images.size()));
    // Every image is complete in its temporary file before any takes its name.
    std::vector<std::unique_ptr<QSaveFile>> files;
    for (size_t i = 0; i < images.size(); ++i) {
        files.push_back(std::make_unique<QSaveFile>(QString::fromStdString(paths[i])));
        if (!encodeWallpaper(images[i], *files.back(), paths[i], &result.error) && !wallpaperCancelled)
            return result; // the temporary files go with `files`
        // Quitting meanwhile: no image takes its name, the temporary files go with `files`.
        if (!continueWallpaper()) {
            Log::write("Export: the wallpaper was cancelled; nothing was written");
            result.error = "cancelled";
            result.cancelled = true;
            return result;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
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
