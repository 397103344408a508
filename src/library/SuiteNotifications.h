#pragma once
// The vocabulary of the notifications between the suite's programs (the editor, the desktop
// application and the screen saver), as they post and observe them.
//
// Every notification goes through the session bus's notification centre
// (DistributedNotificationCenter): no object, delivered at once. Only the four photo
// notifications carry a payload, a dictionary of property-list values:
//
//   name                                           posted by            payload
//   VistrelPhotoAddedNotification                  editor               {"newProperties": record}
//   VistrelPhotoUpdatedNotification                editor               {"id", "newProperties": record}
//   VistrelPhotoRemovedNotification                editor               {"id"}
//   VistrelPhotoToFrontNotification                editor               {"id"}
//   VistrelShuffledNotification                    editor               -
//   VistrelCurrentPhotoSetUpdatedNotification      editor               -
//   VistrelPhotoSetUpdatedNotification             editor               -
//   VistrelEditorAliveNotification                 editor (heartbeat)   -
//   VistrelEditingEditedNotification               editor (at quit)     -
//   VistrelChangerUpdateNotification               editor               -
//   VistrelSpyUpdateNotification                   editor               -
//   VistrelQualityUpdateNotification               editor               -
//   menuItemPreferenceUpdatedNotification          editor               -
//   VistrelSaverAliveNotification                  screen saver         -
//   VistrelCurrentPhotoSetSmartUpdatedNotification desktop application  - (observed by itself)
//   VistrelPhotoSetUpdatedByDesktopNotification    desktop application  - (observed by the editor)
//
// Every change a notification announces is in the photo-set store or the user defaults before it
// is posted, so a program that misses one catches up by reloading.
namespace vistrel {

struct SuiteNotifications {
    SuiteNotifications() = delete;

    static constexpr const char *kPhotoAdded = "VistrelPhotoAddedNotification";
    static constexpr const char *kPhotoUpdated = "VistrelPhotoUpdatedNotification";
    static constexpr const char *kPhotoRemoved = "VistrelPhotoRemovedNotification";
    static constexpr const char *kPhotoToFront = "VistrelPhotoToFrontNotification";
    static constexpr const char *kShuffled = "VistrelShuffledNotification";
    static constexpr const char *kCurrentPhotoSetUpdated = "VistrelCurrentPhotoSetUpdatedNotification";
    static constexpr const char *kPhotoSetUpdated = "VistrelPhotoSetUpdatedNotification";
    static constexpr const char *kEditorAlive = "VistrelEditorAliveNotification";
    static constexpr const char *kEditingEnded = "VistrelEditingEditedNotification";
    static constexpr const char *kChangerUpdate = "VistrelChangerUpdateNotification";
    static constexpr const char *kSpyUpdate = "VistrelSpyUpdateNotification";
    static constexpr const char *kQualityUpdate = "VistrelQualityUpdateNotification";
    static constexpr const char *kMenuItemPreferenceUpdated = "menuItemPreferenceUpdatedNotification";
    static constexpr const char *kSaverAlive = "VistrelSaverAliveNotification";
    static constexpr const char *kCurrentPhotoSetSmartUpdated = "VistrelCurrentPhotoSetSmartUpdatedNotification";
    static constexpr const char *kPhotoSetUpdatedByDesktop = "VistrelPhotoSetUpdatedByDesktopNotification";

    // Payload keys.
    static constexpr const char *kId = "id";
    static constexpr const char *kNewProperties = "newProperties";
};

} // namespace vistrel
