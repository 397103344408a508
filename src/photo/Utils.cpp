#include "photo/Utils.h"

#include "photo/PhotoRecord.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

namespace vistrel {

const std::vector<std::string_view> &Utils::perPhotoKeys()
{
    static const std::vector<std::string_view> keys = {
        PhotoRecord::kX,           PhotoRecord::kY,            PhotoRecord::kRotation, PhotoRecord::kImported,
        PhotoRecord::kPhotoSource, PhotoRecord::kSourceRotate, PhotoRecord::kId,       PhotoRecord::kPanX,
        PhotoRecord::kPanY,        PhotoRecord::kZoom,         PhotoRecord::kCaption,  PhotoRecord::kSpyDate,
    };
    return keys;
}

void Utils::applyPrototypeToProperties(std::string_view defaultsKey, Value &record)
{
    const Value prototype = UserDefaults::standard().objectForKey(defaultsKey);
    if (prototype.isNull())
        return;
    copyPrototypeStyleIntoProperties(prototype, record);
}

void Utils::copyPrototypeStyleIntoProperties(const Value &prototype, Value &record)
{
    if (!prototype.isDictionary()) {
        Log::logf("Photo prototype is not a dictionary (%s); not applied", prototype.debugDescription().c_str());
        return;
    }
    const std::vector<std::string_view> &skip = perPhotoKeys();
    std::vector<PhotoRecordIssue> issues;
    for (const auto &[key, value] : prototype.asDict()) {
        if (std::find(skip.begin(), skip.end(), key) != skip.end())
            continue;
        // Values are copied deeply, so later edits of the photo's effects never reach the prototype.
        Value checked = PhotoRecord::checkedValue(key, value, &issues);
        if (!checked.isNull())
            record.set(key, std::move(checked));
    }
    PhotoRecordValidation{Value(), std::move(issues)}.log("prototype");
}

} // namespace vistrel
