/*
 * Decides whether a named editor command is enabled from a snapshot of editor state. Busy disables
 * everything, a few action names test one or two flags, and any name not matched here is enabled.
 */
#include "editor/EditorCommands.h"

#include <array>

namespace vistrel {

bool EditorCommands::validate(std::string_view action, const EditorCommandState &s)
{
    if (s.busy)
        return false;
    static constexpr std::array<std::string_view, 6> needSelection = {kCopy,      kCut,       kRemovePhoto,
                                                                      kChangePhoto, kDuplicate, kPushToBack};
    for (std::string_view a : needSelection) {
        if (action == a)
            return s.photoSelected;
    }
    // This is checked after the selection list, so the smart-set condition applies only to
    // exportPhoto and not to the other selection commands.
    if (action == kExportPhoto)
        return s.photoSelected && !s.currentSetSmart;
    if (action == kPaste)
        return s.clipboardHasPhoto;
    if (action == kClearPhotosetBackground)
        return s.currentSetHasBackground;
    if (action == kFlash)
        return s.cameraFound && !s.currentSetSmart;
    if (action == kCheckForUpdates)
        return s.updateHostSet;
    return true;
}

} // namespace vistrel
