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
// A wallpaper is composed and encoded a band of rows at a time (KyCoreBandRenderer, JpegRowWriter):
// its memory follows a band (and a bounded number of photos' pictures kept between bands), not the
// whole picture nor the number of photos. What it draws is
// taken on the main thread when it begins (planWallpaper); the drawing and the writing need not run
// there (writeWallpaper), and stop between bands and photos when asked to: nothing is then written,
// the temporary files go, and the result tells "cancelled".
//
// Threads: main thread, but for writeWallpaper (any thread, one wallpaper at a time).
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"
#include "platform/image/Color.h"
#include "platform/image/Image.h"
#include "platform/ui/KyScreen.h"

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

// What a wallpaper export draws, as it was when the export began.
struct WallpaperPlan {
    WallpaperOptions options;
    std::vector<KyScreen> screens;
    KyRect desktop;
    KySize size;           // of the one image (no images per screen)
    bool perScreen = false;
    // The current set's layout for the present arrangement and its own background's target base,
    // copied from the editor's set when the export begins, so that the drawing reads no store file.
    ValueArray records;
    std::optional<std::string> backgroundBase;
    Image canvasBackground; // the editor's own background, when the set has none
    int count() const { return perScreen ? int(screens.size()) : 1; }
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
    bool cancelled = false;           // stopped when asked: nothing written
    bool ok() const { return error.empty(); }
};

class EditorExport {
public:
    EditorExport() = delete;

    // The file names of a wallpaper export to `path` with `count` images: `path` itself for one,
    // else "<path without extension> screen <n>.<extension>" for n = 1..count.
    static std::vector<std::string> wallpaperPaths(const std::string &path, int count);
    // The largest wallpaper an export makes: each side and the pixels in all.
    static constexpr int kMaxWallpaperSide = 16384;
    static constexpr std::int64_t kMaxWallpaperPixels = 200000000;
    // Why a wallpaper of `options` cannot be made (a size that is negative, not finite or beyond
    // the largest, also that of the present screens when the size is zero); empty when it can.
    static std::string wallpaperSizeError(const WallpaperOptions &options);
    // The number of images a wallpaper export with `options` makes for the present screens.
    static int wallpaperCount(const WallpaperOptions &options);
    // What a wallpaper with `options` draws now (main thread): the present screens and set, the
    // set's pending changes stored first.
    static WallpaperPlan planWallpaper(EditorViewController &controller, const WallpaperOptions &options);
    // Draws and writes the images of `plan` under wallpaperPaths(path): all of them or none.
    // `stop` is asked between bands and photos; once it answers true nothing is written (the
    // result tells "cancelled"). `progress(image, bandsDrawn, bands)` follows each band.
    using WallpaperProgress = std::function<void(int image, int bandsDrawn, int bands)>;
    static ExportResult writeWallpaper(const WallpaperPlan &plan, const std::string &path,
                                       const std::function<bool()> &stop = {}, const WallpaperProgress &progress = {});
    // The size checked (wallpaperSizeError), planned and written at once on this thread.
    static ExportResult exportWallpaper(EditorViewController &controller, const std::string &path,
                                        const WallpaperOptions &options);
    // For tests: runs before each band of each image is drawn, and once more (band = its bands)
    // before the files take their names (set before an export begins, cleared after it has ended).
    static void setBandHookForTesting(std::function<void(int image, int band)> hook);
    // The selected photo as a PNG; nothing written (and an error) without a selected photo.
    static ExportResult exportPhoto(EditorViewController &controller, const std::string &path,
                                    const PhotoExportOptions &options);
    // Writes `image` whole under `path` in `format` ("JPEG" at quality 85, "PNG").
    static bool writeImage(const QImage &image, const std::string &path, const char *format, std::string *error);

private:
    // Encodes `image` into `file` (opened here), not yet committed; false (told) on failure.
    static bool encodeImage(const QImage &image, QSaveFile &file, const std::string &path, const char *format,
                            std::string *error);
    // Tells the failure of `file` (its temporary copy dropped); always false.
    static bool failed(QSaveFile &file, const std::string &path, std::string *error);
};

} // namespace vistrel
