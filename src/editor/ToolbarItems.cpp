/*
 * Holds the static toolbar tables: the allowed and default identifier lists, and the command specs
 * with their images, labels and action names. It also converts between an identifier list and the
 * dictionary kept in the user defaults. itemsFromConfiguration validates a stored list.
 * configurationForItems stores its input unchecked, so ToolbarController passes lists through both
 * functions to filter them.
 */
#include "editor/ToolbarItems.h"

#include "editor/EditorCommands.h"
#include "platform/system/KySystemInfo.h"

#include <algorithm>

namespace vistrel {

namespace {
bool isSpace(const std::string &id)
{
    // Separators count as spaces here, so they, like both space kinds, may appear any number of
    // times in a stored list.
    return id == ToolbarItems::kSpace || id == ToolbarItems::kFlexibleSpace || id == ToolbarItems::kSeparator;
}
} // namespace

std::string ToolbarItems::configurationKey() { return std::string("NSToolbar Configuration ") + kToolbarIdentifier; }

std::vector<std::string> ToolbarItems::allowedItemIdentifiers()
{
    // Fourteen identifiers: the three space kinds first, then the eleven commands; the
    // customisation menu lists the commands in this order.
    return {kFlexibleSpace, kSpace,      kSeparator,          "AddPhoto",    "RemovePhoto",
            "PhotoInfo",    kPhotosets,  "Shuffle",           "Flash",       "PhotosetBackground",
            "AddPhotoset",  "AddSmartPhotoset", "StraightenPhotoset", "AlignPhotoset"};
}

std::vector<std::string> ToolbarItems::defaultItemIdentifiers()
{
    return {"AddPhoto", "RemovePhoto", kSpace, "PhotoInfo", kSpace, "Shuffle", "Flash", kSpace,
            "PhotosetBackground", kFlexibleSpace, kPhotosets};
}

std::vector<std::string> ToolbarItems::selectableItemIdentifiers() { return {kPhotosets}; }

std::string ToolbarItems::wallpaperImage()
{
    // Checked from the newer releases down; any release not matched here, older or newer, gets the
    // generic image.
    if (KySystemInfo::isLion() || KySystemInfo::isMountainLion())
        return "ToolbarWallpaperLion.tif";
    if (KySystemInfo::isLeopard() || KySystemInfo::isSnowLeopard())
        return "ToolbarWallpaperLeopard.tif";
    return "ToolbarWallpaper.tif";
}

std::optional<ToolbarItemSpec> ToolbarItems::itemForIdentifier(const std::string &id)
{
    using C = EditorCommands;
    // Built once, on the first call; the background item's empty image is filled in at lookup time
    // by wallpaperImage.
    static const std::vector<ToolbarItemSpec> items = {
        {"AddPhoto", "ToolbarNewPhoto.tif", "Add", "Add", "Add a photo to the desktop", C::kAddPhoto},
        {"RemovePhoto", "ToolbarRemovePhoto.tif", "Remove", "Remove", "Remove the selected photo from the desktop",
         C::kRemovePhoto},
        {"PhotoInfo", "ToolbarPhotoInfo.tif", "Info", "Info", "View and modify properties of the selected photo",
         C::kShowPhotoInfo},
        {"Shuffle", "ToolbarShuffle.tif", "Shuffle", "Shuffle", "Shuffle the current photoset", C::kShufflePhotoSet},
        {"Flash", "ToolbarFlash.tif", "Snapshot", "Snapshot", "Make a snapshot using your camera", C::kFlash},
        {"Photosets", "ToolbarPhotosets.tif", "Photosets", "Photosets", "View the list of photosets",
         C::kTogglePhotoSets},
        {"AddPhotoset", "ToolbarNewPhotoset.tif", "Add photoset", "Add photoset",
         "Add a photoset to the list of photosets", C::kAddPhotoSet},
        {"AddSmartPhotoset", "ToolbarNewSmartPhotoset.tif", "Add smart photoset", "Add smart photoset",
         "Add a smart photoset to the list of photosets", C::kAddSmartPhotoSet},
        {"AlignPhotoset", "ToolbarAlignPhotoset.tif", "Align", "Align photoset", "Align all photos in this photosets",
         C::kAlignPhotoSet},
        {"StraightenPhotoset", "ToolbarStraightenPhotoset.tif", "Straighten", "Straighten photoset",
         "Straighten all photos in this photosets", C::kStraightenPhotoSet},
        {"PhotosetBackground", "", "Background", "Photoset Background", "Set the background for this photoset",
         C::kSetPhotosetBackground},
    };
    for (const ToolbarItemSpec &item : items) {
        if (item.identifier == id) {
            // The match is copied, so filling in the image leaves the shared table unchanged.
            ToolbarItemSpec found = item;
            if (found.image.empty())
                found.image = wallpaperImage();
            return found;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ToolbarItems::itemsFromConfiguration(const Value &configuration)
{
    const Value &list = configuration["TB Item Identifiers"];
    // No list at all, or a value that is not an array, means no stored choice, so the defaults are
    // shown.
    if (!list.isArray())
        return defaultItemIdentifiers();
    const std::vector<std::string> allowed = allowedItemIdentifiers();
    std::vector<std::string> items;
    for (const Value &v : list.asArray()) {
        // A single non-string entry discards the whole list, not just that entry.
        if (!v.isString())
            return defaultItemIdentifiers();
        const std::string &id = v.string();
        // Unknown identifiers are skipped, so [Shuffle, Foo, Shuffle, NSToolbarSpaceItem,
        // NSToolbarSpaceItem] gives [Shuffle, NSToolbarSpaceItem, NSToolbarSpaceItem].
        if (std::find(allowed.begin(), allowed.end(), id) == allowed.end())
            continue;
        // A command that is already taken keeps its first place; later copies are dropped.
        if (!isSpace(id) && std::find(items.begin(), items.end(), id) != items.end())
            continue;
        items.push_back(id);
    }
    // An empty array, or one holding only unknown identifiers, gives an empty toolbar rather than
    // the defaults.
    return items;
}

Value ToolbarItems::configurationForItems(const std::vector<std::string> &identifiers)
{
    Value list = Value::array();
    for (const std::string &id : identifiers)
        list.append(Value(id));
    return Value::dictionary({{"TB Item Identifiers", list}});
}

} // namespace vistrel
