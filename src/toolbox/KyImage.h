#pragma once
// KyImage: wraps one picture and cuts square thumbnails out of it, with a zoom that runs from the
// whole picture on black (0) to the largest square inside it (1), and a pan along the picture's
// long side (-1 left or bottom end, 0 centre, 1 right or top end).
//
// A class-wide cache mode decides what a wrapper keeps and what is cached:
//
//   mode   from an image / image name   from a file                           squares
//   >= 2   reduced copy, 200 wide       reduced copy, 200 wide                square cache
//   1      reduced copy, 200 wide       reduced copy, 200 wide                not cached
//   0      the given image              the loaded image                      not cached
//   -1     the given image              the file name; loaded per request     not cached
//   <= -2  the given image              the file name; taken from file cache  not cached
//
// The square cache and the file cache empty themselves 60 ticks of a 1 s timer (on the current
// Scheduler) after their last use. An unreadable file reads as a blank 10 x 10 picture, whose
// square is plain black. Pictures are QImages; one point is one pixel.
//
// Thread safety: the class-wide state is guarded by a lock, so any thread may use it; the timer
// ticks on the scheduler's thread. A wrapper itself is meant for one thread at a time.
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace vistrel {

class KyImage {
public:
    static constexpr int kReducedWidth = 200;
    static constexpr int kEmptyTicks = 60;

    // initWithImage: mode 1 or more keeps a reduced copy, else the image itself.
    explicit KyImage(const QImage &image);
    static std::shared_ptr<KyImage> imageWithImage(const QImage &image);
    // initWithImageNamed: the named image of the program's bundle, treated as above.
    static std::shared_ptr<KyImage> imageWithImageNamed(const QString &name);
    // initWithFileName: mode 1 or more keeps a reduced copy of the loaded file; mode 0 the loaded
    // file; mode -1 or less only the path.
    static std::shared_ptr<KyImage> imageWithFileName(const QString &path);

    // A new width x width picture (see the header comment for zoom and pan).
    QImage squareImageWithWidthZoomAndPan(float width, float zoom, float pan);
    QImage squareImageWithWidth(float width) { return squareImageWithWidthZoomAndPan(width, 0, 0); }

    // Width / height of the picture (0 for an empty one). In the file-name-only modes the file's
    // size is read from its header (a blank 10 x 10 when unreadable), whatever the caches hold.
    float ratio() const;
    bool isLandscape() const { return ratio() > 1.0f; }

    // The picture the wrapper holds (null in the file-name-only modes) and its stored file name
    // (empty unless made from a file in a file-name-only mode).
    const QImage &image() const { return myImage_; }
    const QString &storedFileName() const { return storedFileName_; }

    static void setCacheMode(int mode);
    static int cacheMode();

    // The square cache, keyed by the picture's identity, width, zoom and pan.
    static QImage getCachedSquareImageWithImageWidthZoomAndPan(const QImage &image, float width, float zoom, float pan);
    static void cacheSquareImageWithImageWidthZoomAndPan(const QImage &square, const QImage &image, float width,
                                                         float zoom, float pan);
    // The file cache: on a miss the file is loaded (blank when unreadable) and kept.
    static QImage getCachedFile(const QString &path);

    // Creates the two caches and the cleaning timer on first use.
    static void checkStartCache();
    // The timer's tick: empties both caches when 59 or more ticks passed since their last use.
    static void checkEmptyCache();

private:
    enum class FromFile { Tag };
    KyImage(FromFile, const QString &path);
    QImage myImage_;
    QString storedFileName_;
};

} // namespace vistrel
