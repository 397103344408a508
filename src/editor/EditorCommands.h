#pragma once
// The editor's commands by their action names (the names the menus and the toolbar send, ending in
// a colon) and the one rule that enables them.
//
// The editor is busy while a sheet is attached to its window, a camera snapshot is being taken or
// the window is being shown, re-laid out or rearranged; then every command is disabled. Otherwise:
//
//   copy: cut: removePhoto: changePhoto: duplicate: pushToBack:   a photo is selected
//   exportPhoto:                 a photo is selected and the current set is not smart
//   paste:                       the clipboard holds a photo ("KyCorePhoto")
//   clearPhotosetBackground:     the current set has a background picture
//   flash:                       a camera was found at start-up and the current set is not smart
//   checkForUpdates:             an update host is set
//   any other                    (nothing more)
//
// Pure; safe from any thread.
#include <string_view>

namespace vistrel {

struct EditorCommandState {
    bool busy = false;
    bool photoSelected = false;
    bool currentSetSmart = false;
    bool currentSetHasBackground = false;
    bool cameraFound = false;
    bool clipboardHasPhoto = false;
    bool updateHostSet = false;
};

class EditorCommands {
public:
    EditorCommands() = delete;

    // Action names the rule distinguishes, and the editor's own.
    static constexpr const char *kCopy = "copy:";
    static constexpr const char *kCut = "cut:";
    static constexpr const char *kPaste = "paste:";
    static constexpr const char *kDuplicate = "duplicate:";
    static constexpr const char *kRemovePhoto = "removePhoto:";
    static constexpr const char *kChangePhoto = "changePhoto:";
    static constexpr const char *kPushToBack = "pushToBack:";
    static constexpr const char *kExportPhoto = "exportPhoto:";
    static constexpr const char *kExportImage = "exportImage:";
    static constexpr const char *kSaveDocument = "saveDocument:";
    static constexpr const char *kOpenDocument = "openDocument:";
    static constexpr const char *kClearPhotosetBackground = "clearPhotosetBackground:";
    static constexpr const char *kSetPhotosetBackground = "setPhotosetBackground:";
    static constexpr const char *kFlash = "flash:";
    static constexpr const char *kAddPhoto = "addPhoto:";
    static constexpr const char *kShufflePhotoSet = "shufflePhotoSet:";
    static constexpr const char *kAlignPhotoSet = "alignPhotoSet:";
    static constexpr const char *kStraightenPhotoSet = "straightenPhotoSet:";
    static constexpr const char *kAddPhotoSet = "addPhotoSet:";
    static constexpr const char *kAddSmartPhotoSet = "addSmartPhotoSet:";
    static constexpr const char *kEditPhotoSet = "editPhotoSet:";
    static constexpr const char *kRemovePhotoSet = "removePhotoSet:";
    static constexpr const char *kOpenEditor = "openEditor:";
    static constexpr const char *kShowPhotoInfo = "showPhotoInfo:";
    static constexpr const char *kShowPhotoSets = "showPhotoSets:";
    static constexpr const char *kTogglePhotoSets = "togglePhotoSets:";
    static constexpr const char *kOpenPreferences = "openPreferences:";
    static constexpr const char *kOpenAutoSetChanger = "openAutoSetChanger:";
    static constexpr const char *kOpenAbout = "openAbout:";
    static constexpr const char *kOpenSite = "openSite:";
    static constexpr const char *kSendFeedback = "sendFeedback:";
    static constexpr const char *kCheckForUpdates = "checkForUpdates:";
    static constexpr const char *kShowSetupAssistant = "showSetupAssistant:";
    static constexpr const char *kInstallScreenSaver = "installVistrelScreenSaver:";

    static bool validate(std::string_view action, const EditorCommandState &state);
};

} // namespace vistrel
