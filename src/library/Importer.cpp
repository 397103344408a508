#include "library/Importer.h"

#include "library/ImportDecoder.h"
#include "library/StoreFiles.h"
#include "library/ToolProcess.h"
#include "library/sources/SourceFileSystem.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/ImageIO.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/FilesTogether.h"
#include "platform/image/JpegImages.h"
#include "platform/imagecore/PictureContent.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreUtils.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>


namespace vistrel {

namespace {

constexpr double kBoxWidth = 8192;
constexpr float kFullResolutionQuality = 0.98f;

Image fitted(const Image &image, double height)
{
    return KyCoreUtils::moveImageToOrigin(KyCoreUtils::scaleImageToFitInRect(image, Rect(0, 0, kBoxWidth, height)));
}

// The copy of a decoded file fitted into 8192 x `height`.
Image fitted(const ImportDecoder &source, double height)
{
    return Image::fromQImage(source.pixelsForBox(QSizeF(kBoxWidth, height)));
}

// The normal copies ("-200.jpg" into 8192 x 400, "-600.jpg" into 8192 x 800) of an image file,
// decoded once for both; none when the file gives no picture, and why in `failure`.
std::optional<std::pair<Image, Image>> normalCopiesOfFile(const std::string &path, DecodeFailure *failure = nullptr)
{
    const ImportDecoder source(path, {QSizeF(kBoxWidth, 400), QSizeF(kBoxWidth, 800)});
    if (failure)
        *failure = source.failure();
    if (!source.loaded())
        return std::nullopt;
    return std::pair{fitted(source, 400), fitted(source, 800)};
}

// The full-resolution copies of an image file ("-xxx.jpg" as large as the screens need, "-600.jpg"
// into 8192 x 600), decoded once for both; none when the file gives no picture, and why in
// `failure`.
std::optional<std::pair<QImage, Image>> backgroundCopiesOfFile(const std::string &path, DecodeFailure &failure)
{
    const QSize size = ImageIO::orientedSize(QString::fromStdString(path));
    // A header the toolkit cannot read: the decoder's reading of it tells why.
    const QSizeF keep = size.isValid() ? QSizeF(Importer::backgroundPixels(size)) : QSizeF(kBoxWidth, 600);
    const ImportDecoder source(path, {keep, QSizeF(kBoxWidth, 600)});
    failure = source.failure();
    if (!source.loaded())
        return std::nullopt;
    if (!size.isValid()) {
        failure = {DecodeFailure::Kind::Unreadable, "its size cannot be read"};
        return std::nullopt;
    }
    return std::pair{source.pixelsForBox(keep), fitted(source, 600)};
}

// The context of the copies: it keeps no pixels between renders.
Context &copyContext()
{
    static Context context(0);
    return context;
}

// A copy to write: an image, rendered for the file, or pixels already made (a background's large
// copy), which are encoded as they are: rendering them again would take four times their memory.
struct CopyFile {
    Image image;
    std::string path;
    QImage pixels = {};
};

// Writes encoded copies (path, JPEG bytes), all or none (writeFilesTogether): a photo never has
// half its pictures, and a full disk or a read-only store leaves nothing behind (reported to the
// user, see StoreFiles); false then.
bool writeEncodedCopies(const std::vector<std::pair<std::string, std::string>> &files)
{
    if (files.empty())
        return true;
    std::vector<std::pair<std::string, FileContent>> contents;
    for (const auto &[path, bytes] : files) {
        contents.emplace_back(path, [&bytes = bytes](std::FILE *out) {
            return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        });
    }
    const FilesTogetherResult result = writeFilesTogether(contents);
    if (result.written)
        return true;
    // A folder that was removed on purpose (its set was deleted) is no failure to report.
    if (result.error != ENOENT) {
        Log::logf("Cannot write '%s': %s", files[result.failed].first.c_str(), std::strerror(result.error));
        StoreFiles::reportWriteFailure(files.front().first, result.error);
    }
    return false;
}

// Writes a photo's copies as JPEG files, all or none (writeEncodedCopies), encoded as the import
// tool encodes its own (jpegBytes), so a photo's copies are the same bytes whichever made them. An
// image that gives no pixels (the empty image of an unreadable source) is not written, as by the
// export, and is no failure. Quality 0 is the export default.
bool writeCopies(const std::vector<CopyFile> &copies, float quality)
{
    const double q = quality == 0.0f ? kDefaultJpegQuality : double(quality);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &[image, path, pixels] : copies) {
        const QImage rendered = pixels.isNull() ? renderForJpeg(image, copyContext()) : pixels;
        if (rendered.isNull())
            continue;
        std::string bytes = jpegBytes(rendered, q);
        if (bytes.empty())
            Log::write("problems writing JPEG file");
        else
            files.emplace_back(path, std::move(bytes));
    }
    return writeEncodedCopies(files);
}

// The pale blue-grey square that stands in for an unreadable source in a batch.
Image replacementImage()
{
    return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, 100, 100), Color(0.9, 0.9, 1.0, 1.0));
}

// Batches running, and the request to cancel them (the program quits).
std::atomic<int> g_runningBatches{0};
std::atomic<bool> g_cancelBatches{false};

} // namespace

void Importer::cancelRunningBatches()
{
    if (g_runningBatches > 0)
        Log::logf("Quitting: %d running import(s) cancelled; their copies are removed", g_runningBatches.load());
    g_cancelBatches = true;
}

int Importer::runningBatches() { return g_runningBatches; }

bool Importer::batchesCancelled() { return g_cancelBatches; }

void Importer::removeCopies(const std::vector<ImportFileDescriptor> &results)
{
    for (const ImportFileDescriptor &done : results)
        if (const std::string base = done.targetFileName(); !base.empty())
            StoreFiles::removeImageFiles(base, {"-200.jpg", "-600.jpg", "-xxx.jpg"});
}

std::string Importer::newTargetBase(const std::string &photoSetId)
{
    const std::string folder = StoreFiles::photoSetFolder(photoSetId);
    if (folder.empty()) {
        Log::logf("Importer: not a photo set id: \"%s\"", photoSetId.c_str());
        return {};
    }
    // "Image-%f" of the seconds since 1970, counted in whole microseconds (what six decimals show),
    // moved on by one microsecond past the last base handed out and past existing copies.
    static std::mutex mutex;
    static long long lastMicroseconds = 0;
    std::lock_guard lock(mutex);
    long long us = std::llround(StoreFiles::nowSince1970() * 1e6);
    if (us <= lastMicroseconds)
        us = lastMicroseconds + 1;
    for (;;) {
        const std::string base = folder + formatC("/Image-%lld.%06lld", us / 1000000, us % 1000000);
        if (!FileUtils::exists(base + "-200.jpg") && !FileUtils::exists(base + "-600.jpg") &&
            !FileUtils::exists(base + "-xxx.jpg")) {
            lastMicroseconds = us;
            return base;
        }
        ++us;
    }
}

std::string Importer::progressText(size_t count)
{
    return Localization::localizedString(count == 1 ? "Please standby while the photo is being imported."
                                                    : "Please standby while the photos are being imported.",
                                         "importer");
}

std::vector<ImportFileDescriptor> Importer::runBatch(const std::vector<ImportFileDescriptor> &descriptors,
                                                     ImportProgressSink *window)
{
    std::vector<ImportFileDescriptor> results;
    results.reserve(descriptors.size());
    const double steps = 3.0 * double(descriptors.size());
    auto progress = [&](size_t i, int step) {
        if (window)
            window->importProgressed((3.0 * double(i) + step) / steps);
    };

    for (size_t i = 0; i < descriptors.size(); ++i) {
        if (g_cancelBatches) {
            // What a quit interrupts leaves nothing behind: no photo refers to these copies yet.
            removeCopies(results);
            results.clear();
            break;
        }
        const ImportFileDescriptor &descriptor = descriptors[i];
        const Value &info = descriptor.info;
        const bool fullResolution = info.get(ImportFileDescriptor::kImportFullResolution).boolValue();
        const std::string targetBase = newTargetBase(info.get(ImportFileDescriptor::kTargetPhotoSetId).stringValue());

        ImportFileDescriptor result = descriptor;
        result.info.set(ImportFileDescriptor::kTargetFileName, targetBase);

        // What making the copies throws (no memory for a large picture) fails this import with
        // the reason; the batch and its thread go on.
        try {
            if (!targetBase.empty()) {
                // The copies, from the image in memory, else from the file (a normal import decodes it
                // once for both), else from the replacement image.
                struct Copy {
                    std::string suffix;
                    Image image;
                    QImage pixels = {};
                };
                Copy first, second;
                std::optional<std::pair<Image, Image>> fromFile;
                std::optional<std::pair<QImage, Image>> backgroundFromFile;
                Image source = descriptor.sourceImage;
                const Value &name = info.get(ImportFileDescriptor::kSourceFileName);
                DecodeFailure failure;
                if (source.isNull() && name.isString() && !name.string().empty()) {
                    // Opening the file follows its symbolic links by itself.
                    if (fullResolution)
                        backgroundFromFile = backgroundCopiesOfFile(name.string(), failure);
                    else
                        fromFile = normalCopiesOfFile(name.string(), &failure);
                }
                // A source that gives no picture: the replacement image, or, when refused, no copies
                // and the reason its reader gave.
                std::string unreadable;
                if (source.isNull() && !fromFile && !backgroundFromFile) {
                    if (!info.get(ImportFileDescriptor::kRefuseUnreadable).boolValue())
                        source = replacementImage();
                    else
                        unreadable = reasonOf(failure);
                }
                if (!unreadable.empty()) {
                    result.info.set(ImportFileDescriptor::kTargetFileName, std::string());
                    result.info.set(ImportFileDescriptor::kImportFailed, true);
                    result.info.set(ImportFileDescriptor::kUnreadable, unreadable);
                    result.info.set(ImportFileDescriptor::kUnreadableReason, failure.reason);
                    progress(i, 1);
                    progress(i, 2);
                    progress(i, 3);
                    results.push_back(std::move(result));
                    continue;
                }
                if (backgroundFromFile) {
                    first = {"-xxx.jpg", Image(), backgroundFromFile->first};
                    second = {"-600.jpg", backgroundFromFile->second};
                } else if (fullResolution) {
                    first = {"-xxx.jpg", source};
                    second = {"-600.jpg", fitted(source, 600)};
                } else if (fromFile) {
                    first = {"-200.jpg", fromFile->first};
                    second = {"-600.jpg", fromFile->second};
                } else {
                    first = {"-200.jpg", fitted(source, 400)};
                    second = {"-600.jpg", fitted(source, 800)};
                }
                const float quality = fullResolution ? kFullResolutionQuality : 0.0f;
                progress(i, 1);
                if (!writeCopies({{first.image, targetBase + first.suffix, first.pixels},
                                  {second.image, targetBase + second.suffix, second.pixels}},
                                 quality)) {
                    // No photo may refer to copies that were never written.
                    result.info.set(ImportFileDescriptor::kTargetFileName, std::string());
                    result.info.set(ImportFileDescriptor::kImportFailed, true);
                }
                progress(i, 2);
            } else {
                progress(i, 1);
                progress(i, 2);
            }
        } catch (const std::exception &e) {
            const bool memory = dynamic_cast<const std::bad_alloc *>(&e) != nullptr;
            Log::logf("Importer: cannot import \"%s\": %s",
                      info.get(ImportFileDescriptor::kSourceFileName).stringValue().c_str(),
                      memory ? kNoMemoryReason : e.what());
            result.info.set(ImportFileDescriptor::kTargetFileName, std::string());
            result.info.set(ImportFileDescriptor::kImportFailed, true);
            result.info.set(ImportFileDescriptor::kUnreadable, std::string(memory ? kNoMemory : kCannotRead));
        }
        progress(i, 3);
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<ImportFileDescriptor> Importer::importFileDescriptors(const std::vector<ImportFileDescriptor> &descriptors,
                                                                ImportProgressSink *progress)
{
    struct Running {
        Running() { ++g_runningBatches; }
        ~Running() { --g_runningBatches; }
    } running;
    return runBatch(descriptors, progress);
}

std::string Importer::importFileTargetPhotoSetId(const std::string &path, const std::string &photoSetId)
{
    const std::string targetBase = newTargetBase(photoSetId);
    if (targetBase.empty())
        return {};
    const std::optional<std::pair<Image, Image>> copies = normalCopiesOfFile(path);
    const Image empty = KyCoreUtils::emptyCoreImage();
    if (!writeCopies({{copies ? copies->first : fitted(empty, 400), targetBase + "-200.jpg"},
                      {copies ? copies->second : fitted(empty, 800), targetBase + "-600.jpg"}},
                     0.0f))
        return {};
    return targetBase;
}

bool Importer::generate200VersionSourceFile(const std::string &targetBase, const std::string &sourceFile,
                                           bool *written)
{
    const ImportDecoder source(sourceFile, {QSizeF(kBoxWidth, 400)});
    // The program is ending: no copy is made, and nothing is wrong with the file.
    if (!source.loaded() && decodingStopped()) {
        if (written)
            *written = true;
        return false;
    }
    const bool ok = writeCopies({{source.loaded() ? fitted(source, 400) : fitted(KyCoreUtils::emptyCoreImage(), 400),
                                  targetBase + "-200.jpg"}},
                                0.0f);
    if (written)
        *written = ok;
    return source.loaded();
}

bool Importer::writeReplacementCopies(const std::string &targetBase)
{
    // The same two files for every record that needs them (a restore may need thousands): made once.
    struct Encoded {
        std::string small, large;
    };
    static const Encoded encoded = [] {
        const Image square = replacementImage();
        const auto jpeg = [&](int box) {
            const QImage pixels = renderForJpeg(fitted(square, box), copyContext());
            return pixels.isNull() ? std::string() : jpegBytes(pixels, kDefaultJpegQuality);
        };
        return Encoded{jpeg(400), jpeg(800)};
    }();
    if (encoded.small.empty() || encoded.large.empty()) {
        Log::write("problems writing JPEG file");
        return false;
    }
    return writeEncodedCopies({{targetBase + "-200.jpg", encoded.small}, {targetBase + "-600.jpg", encoded.large}});
}

bool Importer::generate600VersionSourceFile(const std::string &targetBase, const std::string &sourceFile,
                                           bool *written)
{
    const ImportDecoder source(sourceFile, {QSizeF(kBoxWidth, 800)});
    // The program is ending: no copy is made, and nothing is wrong with the file.
    if (!source.loaded() && decodingStopped()) {
        if (written)
            *written = true;
        return false;
    }
    const bool ok = writeCopies({{source.loaded() ? fitted(source, 800) : fitted(KyCoreUtils::emptyCoreImage(), 800),
                                  targetBase + "-600.jpg"}},
                                0.0f);
    if (written)
        *written = ok;
    return source.loaded();
}

QSize Importer::backgroundPixels(QSize size)
{
    if (size.isEmpty())
        return size;
    // The picture fills each screen (the desktop), and the whole desktop (the editor's canvas, a
    // wallpaper of all screens), at up to two pixels a point.
    std::vector<KySize> fills;
    for (const KyScreen &screen : KyMultiMonitor::screenSource()->screens())
        fills.push_back(screen.frame.size);
    fills.push_back(KyMultiMonitor::surface().size);
    double scale = 0;
    for (const KySize &fill : fills)
        scale = std::max({scale, 2.0 * fill.width / size.width(), 2.0 * fill.height / size.height()});
    if (scale <= 0 || scale >= 1)
        return size;
    return QSize(std::max(1, int(std::ceil(size.width() * scale - 1e-6))),
                 std::max(1, int(std::ceil(size.height() * scale - 1e-6))));
}

bool Importer::boundBackgroundSourceFile(const std::string &path, bool *written)
{
    if (written)
        *written = true;
    const QSize size = ImageIO::orientedSize(QString::fromStdString(path));
    if (!size.isValid())
        return false;
    const QSize keep = backgroundPixels(size);
    if (keep == size)
        return true;
    const ImportDecoder source(path, {QSizeF(keep)});
    if (!source.loaded())
        return false;
    const bool ok = writeCopies({{Image(), path, source.pixelsForBox(QSizeF(keep))}}, kFullResolutionQuality);
    if (written)
        *written = ok;
    return true;
}

std::optional<std::string> Importer::importFileInSeparateProcessTargetPhotoSetId(const std::string &path,
                                                                                const std::string &photoSetId)
{
    const std::string targetBase = newTargetBase(photoSetId);
    if (targetBase.empty())
        return std::nullopt;
    const ToolProcess::Result r = ToolProcess::run(Bundle::main().importerPath(), {path, targetBase});
    if (!r.succeeded())
        return std::nullopt;
    return targetBase;
}

std::optional<std::string> Importer::importSnapShotInSeparateProcessTargetPhotoSetId(const std::string &photoSetId)
{
    const std::string targetBase = newTargetBase(photoSetId);
    if (targetBase.empty())
        return std::nullopt;
    const auto limit = std::chrono::milliseconds(std::llround(kSnapshotTimeLimit * 1000));
    const ToolProcess::Result r = ToolProcess::run(Bundle::main().reridevPath(), {targetBase}, limit);
    if (!r.succeeded())
        return std::nullopt;
    return targetBase;
}

const char *Importer::reasonOf(const DecodeFailure &failure)
{
    switch (failure.kind) {
    case DecodeFailure::Kind::Missing:
        return kFileMissing;
    case DecodeFailure::Kind::Empty:
        return kFileEmpty;
    case DecodeFailure::Kind::Unsupported:
        return kNotSupported;
    case DecodeFailure::Kind::TooLarge:
        return kTooLarge;
    case DecodeFailure::Kind::Truncated:
        return kTruncated;
    case DecodeFailure::Kind::NoMemory:
        return kNoMemory;
    case DecodeFailure::Kind::None:
    case DecodeFailure::Kind::Unreadable:
    case DecodeFailure::Kind::ReadError: // the log names the disk's failure
    case DecodeFailure::Kind::Stopped:   // the program is ending: nobody reads the alert
        break;
    }
    return kCannotRead;
}

bool Importer::importableType(const QMimeType &type) { return ImportDecoder::readableType(type); }

bool Importer::importableFile(const std::string &path, std::string *reason)
{
    const auto refuse = [reason](const char *why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        return refuse(kFileMissing);
    if (info.isDir())
        return refuse(kFolder);
    // The type may be read from the content: never from the kernel's files, which can block.
    if (!info.isFile() || SourceFileSystem::isSystemPath(path))
        return refuse(kCannotRead);
    if (info.size() == 0)
        return refuse(kFileEmpty);
    if (!importableContent(path))
        return refuse(kNotSupported);
    return true;
}

bool Importer::cameraRawType(const QMimeType &type) { return type.inherits(QStringLiteral("image/x-dcraw")); }

bool Importer::importableContent(const std::string &path) { return importableContent(path, pictureContentOfFile(path)); }

bool Importer::importableContent(const std::string &path, PictureContent content)
{
    const QString file = QString::fromStdString(path);
    if (content == PictureContent::Tiff)
        return !cameraRawType(QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension));
    if (content != PictureContent::Unknown)
        return isReadContent(content);
    return importableType(QMimeDatabase().mimeTypeForFile(file));
}

} // namespace vistrel
