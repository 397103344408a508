#pragma once
// The items of the editor window's toolbar ("VistrelToolbar"): eleven commands, each sending an
// action to the editor's controller, with their images and the texts of the localisation table
// "toolbar" (the text shown is the key, so a missing entry shows the key itself); the spaces; which
// items may be shown, which are shown by default and which can look selected.
//
//   default:  AddPhoto RemovePhoto ␣ PhotoInfo ␣ Shuffle Flash ␣ PhotosetBackground ⇥ Photosets
//   also allowed: AddPhotoset AddSmartPhotoset StraightenPhotoset AlignPhotoset, separators
//
// The user's own choice of items is kept in the user defaults under
// "NSToolbar Configuration VistrelToolbar" as {"TB Item Identifiers": [identifiers]}.
//
// Pure; safe from any thread.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace vistrel {

struct ToolbarItemSpec {
    std::string identifier;
    std::string image;        // resource file name
    std::string label;        // keys of the table "toolbar"
    std::string paletteLabel;
    std::string toolTip;
    std::string action;       // the controller's action name
};

class ToolbarItems {
public:
    ToolbarItems() = delete;

    static constexpr const char *kToolbarIdentifier = "VistrelToolbar";
    static constexpr const char *kTable = "toolbar";
    static constexpr const char *kSpace = "NSToolbarSpaceItem";
    static constexpr const char *kFlexibleSpace = "NSToolbarFlexibleSpaceItem";
    static constexpr const char *kSeparator = "NSToolbarSeparatorItem";
    static constexpr const char *kPhotosets = "Photosets";
    // Where the user's configuration is kept.
    static std::string configurationKey();

    static std::vector<std::string> allowedItemIdentifiers();
    static std::vector<std::string> defaultItemIdentifiers();
    static std::vector<std::string> selectableItemIdentifiers();
    // The command item with this identifier; nullopt for spaces and unknown identifiers.
    static std::optional<ToolbarItemSpec> itemForIdentifier(const std::string &identifier);
    // The background item's image by system release.
    static std::string wallpaperImage();

    // The items to show: a stored configuration's identifiers that are allowed (spaces may repeat,
    // commands appear once), else the defaults. A configuration that is not a dictionary holding
    // an array of strings counts as none.
    static std::vector<std::string> itemsFromConfiguration(const Value &configuration);
    static Value configurationForItems(const std::vector<std::string> &identifiers);
};

} // namespace vistrel
