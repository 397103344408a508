#include "library/Importer.h"

#include "library/StoreFiles.h"
#include "library/ToolProcess.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "toolbox/KyCoreUtils.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

namespace vistrel {

namespace {

constexpr double kBoxWidth = 8192;
constexpr float kFullResolutionQuality = 0.98f;

QUrl fileUrl(const std::string &path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

Image fitted(const Image &image, double height)
{
    return KyCoreUtils::moveImageToOrigin(KyCoreUtils::scaleImageToFitInRect(image, Rect(0, 0, kBoxWidth, height)));
}

// Quality 0 asks the export for its default.
void exportJpeg(const Image &image, const std::string &path, float quality)
{
    KyCoreUtils::exportImageToURLTransparantQuality(image, fileUrl(path), false, quality);
}

Image readFile(const std::string &path) { return KyCoreUtils::importImageFromUrl(fileUrl(path)); }

// The pale blue-grey square that stands in for an unreadable source in a batch.
Image replacementImage()
{
    return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, 100, 100), Color(0.9, 0.9, 1.0, 1.0));
}

std::string resolvingSymlinks(const std::string &path)
{
    const QString canonical = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical.toStdString();
}

} // namespace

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
        const ImportFileDescriptor &descriptor = descriptors[i];
        const Value &info = descriptor.info;
        const bool fullResolution = info.get(ImportFileDescriptor::kImportFullResolution).boolValue();
        const std::string targetBase = newTargetBase(info.get(ImportFileDescriptor::kTargetPhotoSetId).stringValue());

        ImportFileDescriptor result = descriptor;
        result.info.set(ImportFileDescriptor::kTargetFileName, targetBase);

        if (!targetBase.empty()) {
            Image source = descriptor.sourceImage;
            if (source.isNull()) {
                const Value &name = info.get(ImportFileDescriptor::kSourceFileName);
                if (name.isString() && !name.string().empty())
                    source = readFile(resolvingSymlinks(name.string()));
            }
            if (source.isNull())
                source = replacementImage();

            struct Copy {
                std::string suffix;
                Image image;
            };
            const Copy first = fullResolution ? Copy{"-xxx.jpg", source} : Copy{"-200.jpg", fitted(source, 400)};
            const Copy second = fullResolution ? Copy{"-600.jpg", fitted(source, 600)}
                                               : Copy{"-600.jpg", fitted(source, 800)};
            const float quality = fullResolution ? kFullResolutionQuality : 0.0f;
            progress(i, 1);
            exportJpeg(first.image, targetBase + first.suffix, quality);
            progress(i, 2);
            exportJpeg(second.image, targetBase + second.suffix, quality);
        } else {
            progress(i, 1);
            progress(i, 2);
        }
        progress(i, 3);
        results.push_back(std::move(result));
    }
    if (window)
        runOnMain([window] { window->importEnded(); }, true);
    return results;
}

void Importer::importFileDescriptorsOnWindowDelegateSelector(std::vector<ImportFileDescriptor> descriptors,
                                                             std::shared_ptr<ImportProgressSink> window,
                                                             Completion completion)
{
    if (window)
        window->importBegan(progressText(descriptors.size()));
    std::thread([descriptors = std::move(descriptors), window = std::move(window),
                 completion = std::move(completion)] {
        const std::vector<ImportFileDescriptor> results = runBatch(descriptors, window.get());
        if (completion)
            runOnMain([&] { completion(results); }, true);
    }).detach();
}

void Importer::importFileDescriptorsDelegateSelector(std::vector<ImportFileDescriptor> descriptors,
                                                     Completion completion)
{
    importFileDescriptorsOnWindowDelegateSelector(std::move(descriptors), nullptr, std::move(completion));
}

std::vector<ImportFileDescriptor> Importer::importFileDescriptors(const std::vector<ImportFileDescriptor> &descriptors)
{
    return runBatch(descriptors, nullptr);
}

std::string Importer::importFileTargetPhotoSetId(const std::string &path, const std::string &photoSetId)
{
    const std::string targetBase = newTargetBase(photoSetId);
    if (targetBase.empty())
        return {};
    Image source = readFile(path);
    if (source.isNull())
        source = KyCoreUtils::emptyCoreImage();
    exportJpeg(fitted(source, 400), targetBase + "-200.jpg", 0.0f);
    exportJpeg(fitted(source, 800), targetBase + "-600.jpg", 0.0f);
    return targetBase;
}

void Importer::generate200VersionSourceFile(const std::string &targetBase, const std::string &sourceFile)
{
    Image source = readFile(sourceFile);
    if (source.isNull())
        source = KyCoreUtils::emptyCoreImage();
    exportJpeg(fitted(source, 400), targetBase + "-200.jpg", 0.0f);
}

void Importer::generate600VersionSourceFile(const std::string &targetBase, const std::string &sourceFile)
{
    Image source = readFile(sourceFile);
    if (source.isNull())
        source = KyCoreUtils::emptyCoreImage();
    exportJpeg(fitted(source, 800), targetBase + "-600.jpg", 0.0f);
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

bool Importer::importableFile(const std::string &path)
{
    // The image reader's types, taken once per program.
    static const std::set<QByteArray> readable = [] {
        std::set<QByteArray> types;
        for (const QByteArray &t : QImageReader::supportedMimeTypes())
            types.insert(t);
        return types;
    }();
    const QString file = QString::fromStdString(path);
    if (!QFileInfo(file).isFile())
        return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    if (!type.isValid() || type.isDefault() || type.name() == QLatin1String("application/pdf"))
        return false;
    if (readable.count(type.name().toLatin1()))
        return true;
    for (const QString &alias : type.aliases()) {
        if (readable.count(alias.toLatin1()))
            return true;
    }
    return false;
}

} // namespace vistrel
