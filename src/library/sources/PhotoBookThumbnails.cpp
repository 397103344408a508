// The thumbnails of a photo source and its chooser icon.
//
// thumb() answers at once from the shared cache, the disk cache (folder photos) or a placeholder;
// a missing thumbnail is made on a worker of the thumbnail pool. Each source has at most one
// worker at a time, which makes its queue's thumbnails one after the other in the order asked,
// while the workers of all sources run side by side; for a folder source the photo after the one
// being made is decoded ahead on a second thread of the pool (ThumbnailReadAhead), so up to two of
// a source's photos are being read at once:
//
//   main thread                          worker (thumbnail pool)
//   thumb(n) -> scheduleImport(n) ---->  backgroundImport(n): createThumbAllowEmpty(n, false),
//                                        put into the new-thumbnail table
//   scheduleImportDoneOne(n)      <----  (posted; the worker ends without waiting for it)
//     next index -> new worker, delegate->photoBookUpdatedPhoto(n)
//
// The posted hand-over holds the source (a shared_ptr), so a source that the chooser lets go of
// stays alive until its chain ends. A worker never waits for the main thread: the application's
// end waits for the running workers, and a worker waiting on the main thread then would never end.
#include "library/sources/PhotoBook.h"

#include "library/ApplicationStartup.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "toolbox/KyCoreUtils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <sys/stat.h>

namespace vistrel {

namespace {

constexpr double kThumbSide = 200;
constexpr double kLibraryFaceSide = 100;
constexpr double kIconSide = 128;
constexpr int kLabelLineLength = 16;
const Color kSubstituteColor(0.9, 0.9, 1.0, 1.0);

bool isLibraryType(int t) { return (t >= 30 && t <= 37) || (t >= 70 && t <= 80) || (t >= 90 && t <= 92) || (t >= 160 && t <= 166); }

// Album and event sources whose photos carry the library's own thumbnail files.
bool hasLibraryThumbFiles(int t) { return (t >= 30 && t <= 37) || (t >= 70 && t <= 80) || (t >= 160 && t <= 163); }

bool isRegularFile(const std::string &path) { return !path.empty() && QFileInfo(QString::fromStdString(path)).isFile(); }

// The last of "ThumbPath", "ThumbPath2", "ThumbPath3" that names an existing file, else "ImagePath".
std::string libraryThumbFile(const Value &entry)
{
    std::string chosen;
    for (const char *key : {"ThumbPath", "ThumbPath2", "ThumbPath3"}) {
        const Value &v = entry[key];
        if (v.isString() && isRegularFile(v.string()))
            chosen = v.string();
    }
    return chosen.empty() ? entry["ImagePath"].stringValue() : chosen;
}

// The file's name without its extension, as the disk cache names it.
std::string nameWithoutExtension(const std::string &path)
{
    const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// "<support>/Photo Chooser Thumbs/<name>-<size>-<modified>.jpg": the name of `nameOf` without
// extension, and the byte size and modification time (seconds since 1970, six decimals) of
// `attributesOf`. A file that changes thus gets a new name.
std::string diskCachePath(const std::string &nameOf, const std::string &attributesOf)
{
    long size = 0;
    double modified = 0;
    struct stat st {};
    if (::stat(attributesOf.c_str(), &st) == 0) {
        size = long(st.st_size);
        modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    }
    return ApplicationStartup::chooserThumbsFolder() + "/" +
           formatC("%s-%ld-%f.jpg", nameWithoutExtension(nameOf).c_str(), size, modified);
}

Image readImage(const std::string &path)
{
    if (path.empty())
        return {};
    return KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// The common end of every made thumbnail: filling 200 x 200, flipped, rendered once. `step` is
// told of each step done.
Image finishThumbnail(const Image &image, const std::function<void(const char *)> &step = [](const char *) {})
{
    const Rect square(0, 0, kThumbSide, kThumbSide);
    Image out = KyCoreUtils::flipVertically(KyCoreUtils::scaleImageToFillRect(image, square), true);
    step("- start actual caching 3");
    out = KyCoreUtils::flattenCoreImageForChooser(out);
    step("- start actual caching 4");
    return out.isNull() ? KyCoreUtils::emptyCoreImageWithExtent(square) : out;
}

// The thumbnail of a photo file; an unreadable file gives the light substitute, scaled the same
// way. With `logSteps` each step is logged as it is done.
Image makeFileThumbnail(const std::string &file, bool logSteps)
{
    const auto step = [logSteps](const char *line) {
        if (logSteps)
            Log::write(line);
    };
    Image image = readImage(file);
    step("- start actual caching 2");
    if (image.isNull())
        image = KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, kThumbSide, kThumbSide), kSubstituteColor);
    return finishThumbnail(image, step);
}

// A face photo framed by its pan/zoom details: scaled by the zoom into 100 x 100, panned along the
// overhang, and cropped to the square.
Image frameFace(const Image &image, const Value &details)
{
    const double zoom = details["_zoom"].doubleValue();
    const double panX = details["_panX"].doubleValue();
    const double panY = details["_panY"].doubleValue();
    const Rect square(0, 0, kLibraryFaceSide, kLibraryFaceSide);
    AffineTransform t = KyCoreUtils::transformForScaleImageInRectFillFactor(image, square, zoom);
    const Rect e = image.extent();
    const double scaledWidth = t.m11 * e.width + t.m21 * e.height;
    const double scaledHeight = t.m12 * e.width + t.m22 * e.height;
    const double dx = std::max(0.0, (scaledWidth - kLibraryFaceSide) / 2);
    const double dy = std::max(0.0, (scaledHeight - kLibraryFaceSide) / 2);
    t.appendTransform(AffineTransform::translation(-dx * panX, -dy * panY));
    return KyCoreUtils::cropImageToRect(KyCoreUtils::transformImageWithTransform(image, t), square);
}

const std::string &cacheKeyOf(const std::vector<std::string> &photoIds,
                              const std::optional<std::vector<std::string>> &thumbPhotoIds, int n)
{
    return thumbPhotoIds ? thumbPhotoIds->at(size_t(n)) : photoIds.at(size_t(n));
}

// The placeholder shown while a thumbnail is being made, made once per process.
const Image &chooserLoadingImage()
{
    static const Image placeholder = [] {
        const Image loaded = KyCoreUtils::bundleCIImageWithName("ChooserLoading.jpg");
        if (loaded.isNull())
            return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, kThumbSide, kThumbSide), kSubstituteColor);
        return KyCoreUtils::flipVertically(loaded, true);
    }();
    return placeholder;
}

// The threads of the thumbnail workers and read-aheads, in a pool of their own so that they never
// take threads of the global pool that the main thread may be waiting on. The pool belongs to the
// application object, whose end waits for the running workers.
QThreadPool &thumbnailPool()
{
    static QMutex guard;
    static QPointer<QThreadPool> pool;
    QMutexLocker locker(&guard);
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(std::max(16, QThread::idealThreadCount() * 4));
        pool->setExpiryTimeout(10000);
    }
    return *pool;
}

// The finished pixels of a folder photo's thumbnail, made on a second thread while the worker of
// its source is still busy with the photo before it: a large photo's decoding is most of a
// thumbnail's time, and a source's worker makes one thumbnail after the other. The worker of the
// photo takes the pixels (waiting for them when they are being made); a read-ahead that has not
// started when its photo's worker comes is left to that worker, so a worker never waits for a
// thread of the pool.
class ThumbnailReadAhead {
public:
    static ThumbnailReadAhead &shared()
    {
        static ThumbnailReadAhead instance;
        return instance;
    }

    void start(const std::string &file)
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (slots_.count(file))
            return;
        auto slot = std::make_shared<Slot>();
        slots_[file] = slot;
        order_.push_back(file);
        while (order_.size() > kMaxSlots) {
            slots_.erase(order_.front());
            order_.pop_front();
        }
        thumbnailPool().start([this, slot, file] {
            {
                std::lock_guard<std::mutex> g(mutex_);
                if (slot->state != State::Queued)
                    return; // its worker came first and makes it itself
                slot->state = State::Running;
            }
            Image made = makeFileThumbnail(file, false);
            std::lock_guard<std::mutex> g(mutex_);
            slot->image = std::move(made);
            slot->state = State::Done;
            done_.notify_all();
        });
    }

    // The pixels made ahead for `file`, or none when there are none to wait for.
    Image take(const std::string &file)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto it = slots_.find(file);
        if (it == slots_.end())
            return {};
        std::shared_ptr<Slot> slot = it->second;
        slots_.erase(it);
        order_.erase(std::find(order_.begin(), order_.end(), file));
        if (slot->state == State::Queued) {
            slot->state = State::Taken;
            return {};
        }
        done_.wait(lock, [&] { return slot->state == State::Done; });
        return slot->image;
    }

private:
    static constexpr size_t kMaxSlots = 4;
    enum class State { Queued, Running, Done, Taken };
    struct Slot {
        State state = State::Queued;
        Image image;
    };
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;
    std::deque<std::string> order_;
};

void startWorker(std::shared_ptr<PhotoBook> book, int n)
{
    thumbnailPool().start([book = std::move(book), n] { book->backgroundImport(n); });
}

// While a folder source's worker makes the first photo of its queue, the second is made ahead
// (unless its disk copy exists). Main thread.
void readAheadSecond(const PhotoBook &book, const std::vector<int> &queue)
{
    if (queue.size() < 2 || queue[1] == queue[0] || !book.photoBookRequiresPersistantThumbnailCache() ||
        !book.delegate())
        return;
    const std::string &file = book.photoIds().at(size_t(queue[1]));
    if (!isRegularFile(diskCachePath(file, file)))
        ThumbnailReadAhead::shared().start(file);
}

} // namespace

// ── Thumbnails ──

bool PhotoBook::photoBookRequiresPersistantThumbnailCache() const
{
    return booktype_ == kPictures || booktype_ == kCustomCollection || booktype_ == kPhotoBooth || booktype_ == kFolder;
}

Image PhotoBook::thumb(int n)
{
    const std::string &key = cacheKeyOf(photoIds_, thumbPhotoIds_, n);
    ClassTables &tables = classTables();
    {
        std::lock_guard<std::mutex> g(tables.thumbnailLock);
        if (tables.photoCaches) {
            const auto it = tables.photoCaches->find(key);
            if (it != tables.photoCaches->end())
                return it->second;
        }
    }
    Image answer = createThumbAllowEmpty(n, delegate() != nullptr);
    if (answer.isNull()) {
        scheduleImport(n);
        answer = chooserLoadingImage();
    }
    std::lock_guard<std::mutex> g(tables.thumbnailLock);
    if (!tables.photoCaches)
        tables.photoCaches.emplace();
    (*tables.photoCaches)[key] = answer;
    return answer;
}

Image PhotoBook::createThumbAllowEmpty(int n, bool allowEmpty)
{
    if (isLibraryType(booktype_)) {
        const Value &entry = photoEntry(n);
        const std::string file = libraryThumbFile(entry);
        if (allowEmpty)
            return {}; // library sources keep no disk copy
        Image image = readImage(file);
        if (image.isNull())
            image = readImage(entry["ImagePath"].stringValue());
        if (image.isNull())
            image = KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, kLibraryFaceSide, kLibraryFaceSide),
                                                                 kSubstituteColor);
        const Value frame = details(n);
        if (frame.isDictionary())
            image = frameFace(image, frame);
        return finishThumbnail(image);
    }

    const std::string &file = photoIds_.at(size_t(n));
    const bool persistent = photoBookRequiresPersistantThumbnailCache();
    std::string cachePath;
    if (persistent) {
        cachePath = diskCachePath(file, file);
        if (isRegularFile(cachePath)) {
            Image cached = readImage(cachePath);
            // A cache file that cannot be read is made again below and written over.
            if (!cached.isNull())
                return cached;
        }
    }
    if (allowEmpty)
        return {};
    Log::write("start actual caching");
    Image image = ThumbnailReadAhead::shared().take(file);
    if (image.isNull()) {
        image = makeFileThumbnail(file, true);
    } else {
        // Made ahead on another thread, which logs nothing: the steps are logged here, in order,
        // so that every thumbnail made leaves the same lines whichever thread made it.
        for (const char *step : {"- start actual caching 2", "- start actual caching 3", "- start actual caching 4"})
            Log::write(step);
    }
    if (persistent)
        KyCoreUtils::exportImageToURL(image, QUrl::fromLocalFile(QString::fromStdString(cachePath)));
    Log::write("end start caching");
    return image;
}

void PhotoBook::scheduleImport(std::optional<int> n)
{
    if (thumbsToLoad_.capacity() == 0)
        thumbsToLoad_.reserve(10);
    if (n)
        thumbsToLoad_.push_back(*n);
    if (!importRunning_ && !thumbsToLoad_.empty()) {
        importRunning_ = true;
        startWorker(shared_from_this(), thumbsToLoad_.front());
    }
    if (importRunning_)
        readAheadSecond(*this, thumbsToLoad_);
}

void PhotoBook::backgroundImport(int n)
{
    const std::string key = cacheKeyOf(photoIds_, thumbPhotoIds_, n);
    const Image thumbnail = createThumbAllowEmpty(n, false);
    {
        ClassTables &tables = classTables();
        std::lock_guard<std::mutex> g(tables.thumbnailLock);
        if (!tables.newPhotoCaches)
            tables.newPhotoCaches.emplace();
        (*tables.newPhotoCaches)[key] = thumbnail;
    }
    // Once the application is gone there is no main thread to hand over to: the chain ends here.
    if (!QCoreApplication::instance())
        return;
    std::shared_ptr<PhotoBook> self = shared_from_this();
    runOnMain([self, n] { self->scheduleImportDoneOne(n); }, false);
}

void PhotoBook::scheduleImportDoneOne(int n)
{
    thumbsToLoad_.erase(std::remove(thumbsToLoad_.begin(), thumbsToLoad_.end(), n), thumbsToLoad_.end());
    std::shared_ptr<PhotoBookDelegate> told = delegate();
    if (thumbsToLoad_.empty() || !told)
        importRunning_ = false;
    else {
        startWorker(shared_from_this(), thumbsToLoad_.front());
        readAheadSecond(*this, thumbsToLoad_);
    }
    if (told)
        told->photoBookUpdatedPhoto(*this, n);
}

void PhotoBook::setDelegate(std::weak_ptr<PhotoBookDelegate> delegate)
{
    delegate_ = std::move(delegate);
    thumbsToLoad_.clear();
    if (delegate_.lock())
        dropCaches();
}

void PhotoBook::dropCaches()
{
    ClassTables &tables = classTables();
    std::lock_guard<std::mutex> g(tables.thumbnailLock);
    if (tables.photoCaches)
        tables.photoCaches->clear();
    if (tables.childListCache)
        tables.childListCache->clear();
}

void PhotoBook::addNewCaches()
{
    ClassTables &tables = classTables();
    std::lock_guard<std::mutex> g(tables.thumbnailLock);
    if (!tables.photoCaches)
        tables.photoCaches.emplace();
    if (!tables.newPhotoCaches)
        return;
    for (auto &[key, image] : *tables.newPhotoCaches)
        (*tables.photoCaches)[key] = std::move(image);
    tables.newPhotoCaches->clear();
}

bool PhotoBook::hasNewCaches()
{
    ClassTables &tables = classTables();
    std::lock_guard<std::mutex> g(tables.thumbnailLock);
    return tables.newPhotoCaches && !tables.newPhotoCaches->empty();
}

// ── Disk cache information ──

std::vector<std::string> PhotoBook::thumbPaths() const
{
    if (!hasLibraryThumbFiles(booktype_))
        return photoIds_;
    std::vector<std::string> paths;
    paths.reserve(photoIds_.size());
    for (int i = 0; i < photoCount(); ++i)
        paths.push_back(libraryThumbFile(photoEntry(i)));
    return paths;
}

Value PhotoBook::thumbNamesAndPaths() const
{
    const std::vector<std::string> paths = thumbPaths();
    ValueArray thumbs, caches, needs;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string cache = diskCachePath(photoIds_[i], paths[i]);
        thumbs.emplace_back(paths[i]);
        if (!isRegularFile(cache))
            needs.emplace_back(int(i));
        caches.emplace_back(cache);
    }
    return Value::dictionary({{"thumbPaths", Value(std::move(thumbs))},
                              {"cachePaths", Value(std::move(caches))},
                              {"needsCachePaths", Value(std::move(needs))}});
}

Value PhotoBook::cacheInformation() const { return thumbNamesAndPaths(); }

std::optional<std::string> PhotoBook::thumbAt(int n) const
{
    if (!hasLibraryThumbFiles(booktype_))
        return photoIds_.at(size_t(n));
    const Value &thumbPath = photoEntry(n)["ThumbPath"];
    if (!thumbPath.isString())
        return std::nullopt;
    return thumbPath.string();
}

// ── Chooser icon ──

Color PhotoBook::chooserIconHintColor() const
{
    switch (booktype_) {
    case kPictures:
        return {0, 0, 1, 0.25};
    case kFolder:
        return {0, 0, 1, 0.5};
    case kPhotoBooth:
        return {0.75, 0, 0, 0.25};
    case kCamera:
    case kApertureLibrary:
        return {0, 0, 0, 0.25};
    case kIPhotoLibrary:
        return {1, 0.5, 0, 0.25};
    case kGroupEvents:
        return {1, 1, 0, 0.25};
    case kGroupAlbums:
        return {0, 0.5, 1, 0.25};
    case kGroupSlideshows:
        return {0, 0, 0.75, 0.5};
    case kGroupFaces:
    case kPhotosFaces:
        return {0.5, 0, 1, 0.5};
    case kGroupPlaces:
    case kGroupSpecialPlaces:
        return {0, 1, 0, 0.25};
    case kApertureBuiltIn:
        return {0, 1, 0.75, 0.25};
    case kCustomCollection:
        return {0, 0, 0.5, 0.75};
    default:
        return {1, 1, 1, 0};
    }
}

Image PhotoBook::photoChooserIcon(int)
{
    if (!photoChooserIcon_.isNull())
        return photoChooserIcon_;
    const Rect iconRect(0, 0, kIconSide, kIconSide);
    const Rect contentRect(26, 29, 78, 78);
    const Image frame =
        KyCoreUtils::scaleImageToFillRect(KyCoreUtils::bundleCIImageWithName("PhotoChooser Collection 256.tiff"), iconRect);
    const Image huge = Image::fromQImage(hugeIcon());

    const bool useKeyPhoto = keyPhoto_ >= 0 && keyPhoto_ < photoCount() && booktype_ != kPictures &&
                             booktype_ != kPhotoBooth && booktype_ != kIPhotoLibrary && booktype_ != kCamera &&
                             booktype_ != kApertureLibrary;
    Image content;
    if (useKeyPhoto) {
        Image keyThumb = createThumbAllowEmpty(keyPhoto_, false);
        if (keyThumb.isNull())
            keyThumb = KyCoreUtils::emptyCoreImageWithExtentAndColor(iconRect, Color(0, 0, 0, 1));
        content = KyCoreUtils::scaleImageInRectFillCrop(KyCoreUtils::flipVertically(keyThumb, true), contentRect, true, true);
    } else {
        content = KyCoreUtils::composeImageOverImage(
            KyCoreUtils::scaleImageInRectFillCrop(huge, Rect(32, 32, 64, 64), true, true),
            KyCoreUtils::emptyCoreImageWithExtentAndColor(contentRect, chooserIconHintColor()));
    }
    Image icon = KyCoreUtils::composeImageOverImage(content, frame);
    if (useKeyPhoto) {
        const Image badge =
            KyCoreUtils::moveImageByXByY(KyCoreUtils::scaleImageToFillRect(huge, Rect(0, 0, 32, 32)), 26, 29);
        icon = KyCoreUtils::composeImageOverImage(badge, icon);
    }
    icon = KyCoreUtils::cropImageToRect(KyCoreUtils::flipVertically(icon, true), iconRect);
    photoChooserIcon_ = KyCoreUtils::flattenCoreImage(icon);
    return photoChooserIcon_;
}

// ── Labels ──

std::string PhotoBook::breakUpText(const std::string &text) const
{
    const QStringList words = QString::fromStdString(text).split(QLatin1Char(' '));
    QString result;
    int lineCount = 0;
    bool firstLine = true;
    for (const QString &word : words) {
        if (lineCount + word.size() > kLabelLineLength) {
            if (!firstLine) {
                result += QStringLiteral("...");
                break;
            }
            result += QLatin1Char('\n');
            firstLine = false;
            lineCount = 0;
        }
        result += word + QLatin1Char(' ');
        lineCount += int(word.size()) + 1;
    }
    return result.toStdString();
}

} // namespace vistrel
