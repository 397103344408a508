/*
 * Keeps the class-wide state in one static made on first use and guarded by one mutex: the cache
 * mode, a square cache, a file cache, an idle counter and a repeating timer. Constructors read the
 * mode once to keep a reduced copy, the picture itself or only the path. A square is cut by
 * resolving the picture, trying the square cache in mode 2 or more, and otherwise painting the
 * square and storing it. Every cache access resets the idle counter, and the timer's ticks empty
 * both caches once it runs out.
 */
#include "toolbox/KyImage.h"

#include "platform/base/Format.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/image/ImageIO.h"
#include "toolbox/KyCoreUtils.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace vistrel {

namespace {

struct ClassState {
    std::mutex lock;
    int cacheMode = 0;
    bool started = false;
    QHash<QString, QImage> squareCache;
    QHash<QString, QImage> fileCache;
    int emptyCacheCounter = 0;
    std::shared_ptr<Timer> cleaningTimer;
};

ClassState &state()
{
    // Constructed on the first call; C++ makes this initialisation thread-safe.
    static ClassState s;
    return s;
}

int currentMode()
{
    std::lock_guard<std::mutex> g(state().lock);
    return state().cacheMode;
}

// What stands for a file that cannot be read.
QImage blankImage()
{
    QImage blank(10, 10, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
}

QImage loadFile(const QString &path)
{
    QImage loaded = ImageIO::decode(path);
    // Callers never get a null picture from a file, because a failed decode becomes the blank.
    return loaded.isNull() ? blankImage() : loaded;
}

// The whole picture drawn stretched into 200 points wide, keeping its proportions.
QImage reducedCopy(const QImage &image)
{
    if (image.isNull() || image.width() <= 0)
        return image;
    // 800 x 600 becomes 200 x 150, and 1000 x 3 gives a height of 0.6, raised to 1. Pictures
    // narrower than 200 are enlarged as well.
    const int height = std::max(1, int(std::lround(double(KyImage::kReducedWidth) * image.height() / image.width())));
    return image.scaled(KyImage::kReducedWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// QImage copies of the same data share a cacheKey and so hit the same entries. %f writes six
// decimals, so floats closer than that can share a key.
QString squareKey(const QImage &image, float width, float zoom, float pan)
{
    // The picture's identity stands where its description named the object.
    return QString::fromStdString(formatC("%lld%f%f%f", static_cast<long long>(image.cacheKey()), double(width),
                                          double(zoom), double(pan)));
}

void touchCaches()
{
    // Called before taking the lock, because checkStartCache takes the same non-recursive mutex
    // itself.
    KyImage::checkStartCache();
    std::lock_guard<std::mutex> g(state().lock);
    state().emptyCacheCounter = 0;
}

} // namespace

// The mode is read once here; later mode changes leave existing wrappers as they are.
KyImage::KyImage(const QImage &image) : myImage_(currentMode() >= 1 ? reducedCopy(image) : image) {}

KyImage::KyImage(FromFile, const QString &path)
{
    const int mode = currentMode();
    if (mode >= 1)
        myImage_ = reducedCopy(loadFile(path));
    else if (mode == 0)
        myImage_ = loadFile(path);
    else
        storedFileName_ = path;
}

std::shared_ptr<KyImage> KyImage::imageWithImage(const QImage &image) { return std::make_shared<KyImage>(image); }

std::shared_ptr<KyImage> KyImage::imageWithImageNamed(const QString &name)
{
    return std::make_shared<KyImage>(KyCoreUtils::bundleImageWithName(name));
}

std::shared_ptr<KyImage> KyImage::imageWithFileName(const QString &path)
{
    // Uses new rather than make_shared because this constructor is private.
    return std::shared_ptr<KyImage>(new KyImage(FromFile::Tag, path));
}

void KyImage::setCacheMode(int mode)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().cacheMode = mode;
}

int KyImage::cacheMode() { return currentMode(); }

float KyImage::ratio() const
{
    QSize size = myImage_.size();
    if (!storedFileName_.isEmpty()) {
        size = ImageIO::orientedSize(storedFileName_);
        if (!size.isValid())
            size = QSize(10, 10);
    }
    // A null picture has height 0 and so gives 0.
    if (size.height() <= 0)
        return 0.0f;
    return float(size.width()) / float(size.height());
}

QImage KyImage::squareImageWithWidthZoomAndPan(float width, float zoom, float pan)
{
    const int mode = currentMode();
    // A file-name-only wrapper borrows its picture for this request only.
    QImage image = myImage_;
    // The mode at call time decides: -1 loads the file anew, and any other mode goes through the
    // file cache.
    if (!storedFileName_.isEmpty())
        image = mode == -1 ? loadFile(storedFileName_) : getCachedFile(storedFileName_);

    if (mode >= 2) {
        const QImage hit = getCachedSquareImageWithImageWidthZoomAndPan(image, width, zoom, pan);
        if (!hit.isNull())
            return hit;
    }

    // A width of 99.6 rounds to 100; a zero or negative width gives a 1 x 1 square.
    const int side = std::max(1, int(std::lround(width)));
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::black);

    const double W = image.width(), H = image.height();
    if (W > 0 && H > 0) {
        // The source square in the picture's y-up coordinates.
        double s, x, y;
        // Landscape: s runs from W at zoom 0 to H at zoom 1. 400 x 300 at zoom 0 gives s 400, x 0
        // and y -50, leaving 50 of black above and below; zoom 1 with pan 1 gives s 300 and x 100,
        // the right end.
        if (W / H > 1.0) {
            s = H + (1.0 - zoom) * (W - H);
            x = (W - s) * (1.0 + pan) / 2.0;
            y = (H - s) / 2.0;
        } else {
            // Square and portrait pictures pan along y; with y up, pan 1 is the top end.
            s = W + (1.0 - zoom) * (H - W);
            x = (W - s) / 2.0;
            y = (H - s) * (1.0 + pan) / 2.0;
        }
        // A zoom well above 1 can shrink s to zero or below, and the square then stays all black.
        if (s > 0) {
            // Only the part of the source square that lies on the picture is drawn; the rest stays
            // black. Qt's rows run downwards, so the square's top edge is at H - (y + s).
            const QRectF source(x, H - (y + s), s, s);
            const QRectF onPicture = source.intersected(QRectF(0, 0, W, H));
            if (!onPicture.isEmpty()) {
                // For 400 x 300 at zoom 0 and width 200: k is 0.5, the source is (0, -50, 400,
                // 400), its part on the picture is (0, 0, 400, 300) and the target is (0, 25, 200,
                // 150).
                const double k = side / s;
                const QRectF target((onPicture.x() - source.x()) * k, (onPicture.y() - source.y()) * k,
                                    onPicture.width() * k, onPicture.height() * k);
                QPainter painter(&square);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.drawImage(target, image, onPicture);
            }
        }
    }

    // Stored under the resolved picture's key, the same key the lookup above used.
    if (mode >= 2)
        cacheSquareImageWithImageWidthZoomAndPan(square, image, width, zoom, pan);
    return square;
}

QImage KyImage::getCachedSquareImageWithImageWidthZoomAndPan(const QImage &image, float width, float zoom, float pan)
{
    touchCaches();
    std::lock_guard<std::mutex> g(state().lock);
    return state().squareCache.value(squareKey(image, width, zoom, pan));
}

void KyImage::cacheSquareImageWithImageWidthZoomAndPan(const QImage &square, const QImage &image, float width,
                                                       float zoom, float pan)
{
    touchCaches();
    std::lock_guard<std::mutex> g(state().lock);
    state().squareCache.insert(squareKey(image, width, zoom, pan), square);
}

QImage KyImage::getCachedFile(const QString &path)
{
    touchCaches();
    {
        std::lock_guard<std::mutex> g(state().lock);
        const auto it = state().fileCache.constFind(path);
        if (it != state().fileCache.constEnd())
            return *it;
    }
    // Loaded outside the lock, so a slow decode blocks no other caller. Two threads missing the
    // same path both load it, and the later insert wins.
    const QImage loaded = loadFile(path);
    std::lock_guard<std::mutex> g(state().lock);
    state().fileCache.insert(path, loaded);
    return loaded;
}

void KyImage::checkStartCache()
{
    std::lock_guard<std::mutex> g(state().lock);
    if (state().started)
        return;
    state().started = true;
    state().squareCache.reserve(30);
    state().fileCache.reserve(30);
    // Repeats every second on the scheduler that is current at this first call; the timer is
    // stored in the class state.
    state().cleaningTimer = Scheduler::current().scheduleTimer(std::chrono::seconds(1), true,
                                                               std::function<void()>([] { checkEmptyCache(); }));
}

void KyImage::checkEmptyCache()
{
    std::lock_guard<std::mutex> g(state().lock);
    // Each use resets the counter to 0 and each tick adds 1, so the 60th tick after the last use
    // finds 59 and clears both caches.
    if (state().emptyCacheCounter >= kEmptyTicks - 1) {
        state().squareCache.clear();
        state().fileCache.clear();
        state().emptyCacheCounter = 0;
    }
    ++state().emptyCacheCounter;
}

} // namespace vistrel
