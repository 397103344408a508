#pragma once
// The editor's exports, once their save panel has answered: the current photo set as wallpaper
// JPEGs (the whole layout in one image, or one image per screen) and the selected photo as a PNG.
//
// The wallpaper draws the layout of the present arrangement of screens (the set's first stored
// layout only when the present arrangement has none yet), on an off-screen canvas of the asked
// size, over the chosen colour or else the set's background photo or the desktop's own pictures.
//
// Files are written whole: each goes to a temporary file beside its name and takes that name only
// once it is complete, so a failure (no permission, disk full) leaves nothing half-written under
// the name and whatever was there before untouched; the failure comes back as a message. The
// per-screen images of a wallpaper are written as one set: all of them take their names only once
// every one is complete, so a failure leaves none of them.
//
// A wallpaper's photos are composed on its surface's own thread, a batch of photos at a time and
// keeping no photo's rendering, and the image is then drawn in bands of rows; meanwhile the main
// loop runs (no user input: the window repaints, signals and bus requests are answered) so that
// quitting is acted on at once. cancelWallpaper() stops it after the batch being composed or at
// the next band: nothing is written, the temporary files go, and the result tells "cancelled".
// Only one wallpaper export runs at a time.
//
// Threads: main thread (the canvas draws there).
#include "platform/foundation/Geometry.h"
#include "platform/image/Color.h"
#include "platform/image/Image.h"

#include <QImage>

class QSaveFile;

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class EditorViewController;

struct WallpaperOptions {
    // Zero width: the present screens (one image per screen when there are several).
    KySize size;
    // A plain background instead of the set's or the desktop's picture.
    std::optional<Color> color;
};

struct PhotoExportOptions {
    bool sourceOnly = false;            // the photo's own image alone, upright
    bool shadow = true;                 // keep the shadow (when not sourceOnly)
    bool straighten = false;            // remove the tilt (when not sourceOnly)
    std::optional<Color> background;    // a plain colour behind the photo (when not sourceOnly)
    int sizeItem = 1;                   // 0 half, 1 actual, 2 double size
};

struct ExportResult {
    std::vector<std::string> written; // the files written, in order
    std::string error;                // empty on success
    bool cancelled = false;           // stopped by cancelWallpaper(): nothing written
    bool ok() const { return error.empty(); }
};

class EditorExport {
public:
    EditorExport() = delete;

    // The file names of a wallpaper export to `path` with `count` images: `path` itself for one,
    // else "<path without extension> screen <n>.<extension>" for n = 1..count.
    static std::vector<std::string> wallpaperPaths(const std::string &path, int count);
    // The largest wallpaper an export makes: each side and the pixels in all (as the canvas, its
    // layer and the image drawn from it are held whole while it is made).
    static constexpr int kMaxWallpaperSide = 16384;
    static constexpr std::int64_t kMaxWallpaperPixels = 200000000;
    // Why a wallpaper of `options` cannot be made (a size that is negative, not finite or beyond
    // the largest, also that of the present screens when the size is zero); empty when it can.
    static std::string wallpaperSizeError(const WallpaperOptions &options);
    // The number of images a wallpaper export with `options` makes for the present screens.
    static int wallpaperCount(const WallpaperOptions &options);
    // Renders the wallpaper images (one per screen when `perScreen` answers so) without writing.
    // `progress(i)` runs before image i from the second on. Empty when cancelled or when the size
    // cannot be made (wallpaperSizeError, logged).
    static std::vector<QImage> renderWallpapers(EditorViewController &controller, const WallpaperOptions &options,
                                                const std::function<void(int)> &progress = {});
    static ExportResult exportWallpaper(EditorViewController &controller, const std::string &path,
                                        const WallpaperOptions &options, const std::function<void(int)> &progress = {});
    // Asks the wallpaper export in progress (if any) to stop at its next band.
    static void cancelWallpaper();
    static bool wallpaperRunning();
    // Draws `image` (its whole extent) like KyCoreUtils::imageFromCoreImage, band by band; before
    // each band after the first `between()` runs and may answer false to stop (a null image).
    static QImage drawInBands(const Image &image, const std::function<bool()> &between);
    // The selected photo as a PNG; nothing written (and an error) without a selected photo.
    static ExportResult exportPhoto(EditorViewController &controller, const std::string &path,
                                    const PhotoExportOptions &options);
    // Writes `image` whole under `path` in `format` ("JPEG" at quality 85, "PNG").
    static bool writeImage(const QImage &image, const std::string &path, const char *format, std::string *error);

private:
    // Encodes `image` into `file` (opened here), not yet committed; false (told) on failure.
    static bool encodeImage(const QImage &image, QSaveFile &file, const std::string &path, const char *format,
                            std::string *error);
    // Encodes a wallpaper as JPEG, a band of rows at a time while the main loop runs, into `file`
    // (opened here); false when the export is to stop or (told) on failure.
    static bool encodeWallpaper(const QImage &image, QSaveFile &file, const std::string &path, std::string *error);
    // Tells the failure of `file` (its temporary copy dropped); always false.
    static bool failed(QSaveFile &file, const std::string &path, std::string *error);
};

} // namespace vistrel
