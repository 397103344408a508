// The toolbar's items: the defaults a fresh user sees, what may be added, and how a stored choice
// is read back (never trusted blindly).
#include "editor/ToolbarItems.h"

#include <gtest/gtest.h>

using namespace vistrel;
using T = ToolbarItems;

// The defaults are compared as one whole list, so the order of the items and of each spacer
// counts, not just which items are present.
TEST(ToolbarItems, DefaultsAndAllowedItems)
{
    // A fresh toolbar runs three plain spaces and one flexible space between its commands, with
    // Photosets last after the flexible space.
    EXPECT_EQ(T::defaultItemIdentifiers(),
              (std::vector<std::string>{"AddPhoto", "RemovePhoto", T::kSpace, "PhotoInfo", T::kSpace, "Shuffle",
                                        "Flash", T::kSpace, "PhotosetBackground", T::kFlexibleSpace, "Photosets"}));
    const std::vector<std::string> allowed = T::allowedItemIdentifiers();
    // Each of these four set commands must be offered for adding but must not be on a fresh
    // toolbar, so it can only come from the palette.
    for (const char *extra : {"AddPhotoset", "AddSmartPhotoset", "StraightenPhotoset", "AlignPhotoset"}) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), extra), allowed.end()) << extra;
        const auto defaults = T::defaultItemIdentifiers();
        EXPECT_EQ(std::find(defaults.begin(), defaults.end(), extra), defaults.end()) << extra;
    }
    // Photosets is the only item that may show as selected, as a toggle; every other command is a
    // plain button.
    EXPECT_EQ(T::selectableItemIdentifiers(), std::vector<std::string>{"Photosets"});
}

// Every command item, including those not shown by default, must resolve to its picture file, two
// labels, action selector and a non-empty tooltip.
TEST(ToolbarItems, EveryCommandItemHasItsTextsImageAndAction)
{
    struct Row {
        const char *id;
        const char *image;
        const char *label;
        const char *palette;
        const char *action;
    };
    // Align and Straighten use a shorter toolbar label than their palette label; every other row
    // uses the same text for both.
    const Row rows[] = {
        {"AddPhoto", "ToolbarNewPhoto.tif", "Add", "Add", "addPhoto:"},
        {"RemovePhoto", "ToolbarRemovePhoto.tif", "Remove", "Remove", "removePhoto:"},
        {"PhotoInfo", "ToolbarPhotoInfo.tif", "Info", "Info", "showPhotoInfo:"},
        {"Shuffle", "ToolbarShuffle.tif", "Shuffle", "Shuffle", "shufflePhotoSet:"},
        {"Flash", "ToolbarFlash.tif", "Snapshot", "Snapshot", "flash:"},
        {"Photosets", "ToolbarPhotosets.tif", "Photosets", "Photosets", "togglePhotoSets:"},
        {"AddPhotoset", "ToolbarNewPhotoset.tif", "Add photoset", "Add photoset", "addPhotoSet:"},
        {"AddSmartPhotoset", "ToolbarNewSmartPhotoset.tif", "Add smart photoset", "Add smart photoset",
         "addSmartPhotoSet:"},
        {"AlignPhotoset", "ToolbarAlignPhotoset.tif", "Align", "Align photoset", "alignPhotoSet:"},
        {"StraightenPhotoset", "ToolbarStraightenPhotoset.tif", "Straighten", "Straighten photoset",
         "straightenPhotoSet:"},
        // The current release draws the background item with the newest picture.
        {"PhotosetBackground", "ToolbarWallpaper.tif", "Background", "Photoset Background", "setPhotosetBackground:"},
    };
    for (const Row &row : rows) {
        const auto item = T::itemForIdentifier(row.id);
        ASSERT_TRUE(item) << row.id;
        EXPECT_EQ(item->image, row.image) << row.id;
        EXPECT_EQ(item->label, row.label) << row.id;
        EXPECT_EQ(item->paletteLabel, row.palette) << row.id;
        EXPECT_EQ(item->action, row.action) << row.id;
        // Only the tooltip's presence is checked, not its wording.
        EXPECT_FALSE(item->toolTip.empty()) << row.id;
    }
    // Spacers are not command items, so the lookup gives nothing for them, just as for an unknown
    // identifier.
    EXPECT_FALSE(T::itemForIdentifier(T::kSpace));
    EXPECT_FALSE(T::itemForIdentifier("Unknown"));
}

TEST(ToolbarItems, StoredConfigurationIsReadBackChecked)
{
    // A list written by configurationForItems reads back unchanged, repeated spaces and order
    // included.
    const std::vector<std::string> chosen = {"AddPhoto", T::kSpace, "AlignPhotoset", T::kSpace, "Photosets"};
    EXPECT_EQ(T::itemsFromConfiguration(T::configurationForItems(chosen)), chosen);

    struct Row {
        const char *what;
        Value configuration;
        std::vector<std::string> expected;
    };
    // Any malformed level (no value, not a dictionary, identifiers not a list, one non-text entry)
    // makes the whole stored choice fall back to the defaults rather than be read in part.
    // Well-formed lists instead have only unknown and repeated commands dropped, so two spaces
    // survive but the second Shuffle does not. An empty list is kept as empty.
    const Row rows[] = {
        {"none", Value(), T::defaultItemIdentifiers()},
        {"not a dictionary", Value("AddPhoto"), T::defaultItemIdentifiers()},
        {"identifiers not a list", Value::dictionary({{"TB Item Identifiers", Value(3)}}), T::defaultItemIdentifiers()},
        {"a non-text entry", Value::dictionary({{"TB Item Identifiers", Value::array({Value("AddPhoto"), Value(1)})}}),
         T::defaultItemIdentifiers()},
        {"unknown and repeated items dropped, spaces kept",
         Value::dictionary({{"TB Item Identifiers",
                             Value::array({Value("Shuffle"), Value("Bogus"), Value("Shuffle"), Value(T::kSpace),
                                           Value(T::kSpace)})}}),
         {"Shuffle", T::kSpace, T::kSpace}},
        {"empty is a choice", Value::dictionary({{"TB Item Identifiers", Value::array()}}), {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(T::itemsFromConfiguration(row.configuration), row.expected) << row.what;
}
