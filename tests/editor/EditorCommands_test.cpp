// The one enable rule of the editor's commands.
#include "editor/EditorCommands.h"

#include <gtest/gtest.h>

using namespace vistrel;
using C = EditorCommands;

TEST(EditorCommands, EnableRule)
{
    // Each state starts from the default `idle` and adds one or two flags, so a row's result
    // differs from idle's only by them. For example, `selectedSmart` copies `selected` and sets
    // `currentSetSmart`, so export goes from true to false.
    EditorCommandState idle;
    EditorCommandState selected = idle;
    selected.photoSelected = true;
    EditorCommandState selectedSmart = selected;
    selectedSmart.currentSetSmart = true;
    EditorCommandState camera = idle;
    camera.cameraFound = true;
    EditorCommandState cameraSmart = camera;
    cameraSmart.currentSetSmart = true;
    EditorCommandState clipboard = idle;
    clipboard.clipboardHasPhoto = true;
    EditorCommandState background = idle;
    background.currentSetHasBackground = true;
    EditorCommandState updateHost = idle;
    updateHost.updateHostSet = true;

    struct Row {
        const char *action;
        // This binds to the named states above, which outlive `rows`, so the table holds no
        // copies.
        const EditorCommandState &state;
        bool enabled;
    };
    const Row rows[] = {
        {C::kCopy, idle, false},          {C::kCopy, selected, true},
        {C::kCut, selected, true},        {C::kRemovePhoto, idle, false},
        {C::kRemovePhoto, selected, true}, {C::kChangePhoto, selected, true},
        {C::kDuplicate, idle, false},     {C::kPushToBack, selected, true},
        {C::kExportPhoto, selected, true}, {C::kExportPhoto, selectedSmart, false},
        {C::kExportPhoto, idle, false},   {C::kPaste, idle, false},
        {C::kPaste, clipboard, true},     {C::kClearPhotosetBackground, idle, false},
        {C::kClearPhotosetBackground, background, true},
        {C::kFlash, idle, false},         {C::kFlash, camera, true},
        {C::kFlash, cameraSmart, false},  {C::kShufflePhotoSet, idle, true},
        {C::kSaveDocument, idle, true},   {C::kTogglePhotoSets, idle, true},
        {C::kCheckForUpdates, idle, false}, {C::kCheckForUpdates, updateHost, true},
        {"anyOtherAction:", idle, true},
    };
    // Streaming the action name identifies which row failed.
    for (const Row &row : rows)
        EXPECT_EQ(C::validate(row.action, row.state), row.enabled) << row.action;

    // Busy disables everything, whatever else holds.
    EditorCommandState busy = selected;
    busy.busy = true;
    // The chained assignment sets all four flags. Together with `selected`, every row's enabling
    // condition holds, so only `busy` can be what disables even "anyOtherAction:".
    busy.clipboardHasPhoto = busy.cameraFound = busy.currentSetHasBackground = busy.updateHostSet = true;
    for (const Row &row : rows)
        EXPECT_FALSE(C::validate(row.action, busy)) << row.action;
}
