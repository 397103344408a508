/*
 * Turns a drag's MIME data into a KyCoreDrag. A "VLPhoto" payload is size-checked, parsed as a
 * property list and cut down to its known keys, and local file URLs become cleaned absolute paths.
 * setVLPhoto writes the same format as XML, and item() picks what the delegate gets.
 */
#include "toolbox/KyCoreDrag.h"

#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

namespace vistrel {

namespace {

// Of a "VLPhoto" list only what its receiver reads: "filename" and "caption" as texts, and the
// crop of "details" as numbers. Whatever else the list holds is never copied or handed on.
Value vlPhotoKeys(const Value &plist)
{
    // Keys of the wrong type are dropped rather than converted, so a numeric caption is absent
    // from the result.
    Value kept = Value::dictionary();
    for (const char *key : {"filename", "caption"})
        if (plist[key].isString())
            kept.set(key, plist[key]);
    const Value &details = plist["details"];
    // A dictionary "details" always yields a "details" entry, empty when none of the three crop
    // keys holds a number; a "details" of another type yields none.
    if (details.isDictionary()) {
        Value crop = Value::dictionary();
        for (const char *key : {"_zoom", "_panX", "_panY"})
            if (details[key].isInteger() || details[key].isReal())
                crop.set(key, details[key]);
        kept.set("details", std::move(crop));
    }
    return kept;
}

} // namespace

KyCoreDrag KyCoreDrag::fromMimeData(const QMimeData &data, bool allowsCopy, KyPoint location)
{
    KyCoreDrag drag;
    drag.allowsCopy = allowsCopy;
    drag.location = location;

    if (data.hasFormat(VLPhotoType)) {
        const QByteArray bytes = data.data(VLPhotoType);
        // The size is checked before parsing, so an oversized payload is never parsed; it leaves
        // vlPhoto unset, like a payload that is not a dictionary.
        if (bytes.size() > MaxPropertyListBytes) {
            Log::logf("Refusing a VLPhoto drag of %lld bytes", static_cast<long long>(bytes.size()));
        } else if (auto v = PropertyList::parse(std::string_view(bytes.constData(), size_t(bytes.size())),
                                                "VLPhoto drag")) {
            if (v->isDictionary())
                drag.vlPhoto = vlPhotoKeys(*v);
            else
                Log::write("Refusing a VLPhoto drag that holds no dictionary");
        }
    }
    // File names are read independently of the VLPhoto payload, so a drag may carry both.
    if (data.hasUrls()) {
        Value paths = Value::array();
        for (const QUrl &url : data.urls()) {
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            // Relative or empty paths are skipped. cleanPath removes "." and ".." parts and
            // doubled separators, e.g. /a/./b//c becomes /a/b/c.
            if (path.isEmpty() || !QDir::isAbsolutePath(path))
                continue;
            paths.append(Value(QDir::cleanPath(path).toStdString()));
        }
        // An unset fileNames, not an empty array, marks a drag whose URLs held no usable path.
        if (paths.size() > 0)
            drag.fileNames = std::move(paths);
    }
    return drag;
}

void KyCoreDrag::setVLPhoto(QMimeData &data, const Value &plist)
{
    const std::string xml = PropertyList::toXml(plist);
    data.setData(VLPhotoType, QByteArray(xml.data(), qsizetype(xml.size())));
}

std::optional<std::pair<Value, std::string>> KyCoreDrag::item() const
{
    // The VLPhoto list wins when both are offered.
    if (vlPhoto)
        return std::make_pair(*vlPhoto, std::string(VLPhotoType));
    if (fileNames)
        return std::make_pair(*fileNames, std::string(FileNamesType));
    return std::nullopt;
}

} // namespace vistrel
