// DesktopViewController: the notifications it observes from the editor, from itself and from the
// screen saver. Every observer is registered once, at start-up, and lives as long as the program.
#include "desktop/DesktopViewController.h"
#include "desktop/DesktopViewControllerPrivate.h"
#include "platform/foundation/UserDefaults.h"

#include <utility>

namespace vistrel {

void DesktopViewController::setupNotifications(const Observe &observe)
{
    const Observe add = observe ? observe : [](const std::string &name, DistributedNotificationCenter::Observer o) {
        DistributedNotificationCenter::defaultCenter().addObserver(name, std::move(o));
    };
    using Handler = void (DesktopViewController::*)(const Value &);
    static const std::pair<const char *, Handler> observers[] = {
        {"VistrelPhotoSetUpdatedNotification", &DesktopViewController::photoSetUpdatedNotification},
        {"VistrelCurrentPhotoSetUpdatedNotification", &DesktopViewController::currentPhotoSetUpdatedNotification},
        {"VistrelCurrentPhotoSetSmartUpdatedNotification", &DesktopViewController::currentPhotoSetSmartUpdatedNotification},
        {"VistrelPhotoUpdatedNotification", &DesktopViewController::photoUpdatedNotification},
        {"VistrelPhotoAddedNotification", &DesktopViewController::VistrelPhotoAddedNotification},
        {"VistrelPhotoRemovedNotification", &DesktopViewController::VistrelPhotoRemovedNotification},
        {"VistrelPhotoToFrontNotification", &DesktopViewController::photoUpdatedToFrontNotification},
        {"menuItemPreferenceUpdatedNotification", &DesktopViewController::menuItemPreferenceUpdatedNotification},
        {"VistrelEditingEditedNotification", &DesktopViewController::VistrelEditingEndedNotification},
        {"VistrelChangerUpdateNotification", &DesktopViewController::VistrelChangerUpdateNotification},
        {"VistrelSpyUpdateNotification", &DesktopViewController::VistrelSpyUpdateNotification},
        {"VistrelShuffledNotification", &DesktopViewController::VistrelShuffledNotification},
        {"VistrelEditorAliveNotification", &DesktopViewController::VistrelEditorAliveNotification},
        {"VistrelQualityUpdateNotification", &DesktopViewController::VistrelQualityUpdateNotification},
        {"VistrelSaverAliveNotification", &DesktopViewController::VistrelSaverAliveNotification},
    };
    for (const auto &[name, handler] : observers) {
        add(name, [this, handler = handler](const std::string &, const Value &userInfo) { (this->*handler)(userInfo); });
    }
}

// Changes of the set as a whole: the debounced reload.

void DesktopViewController::photoSetUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    photoSetUpdated(false);
}

void DesktopViewController::currentPhotoSetUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    photoSetUpdated(false);
}

// Posted by this program's own smart-set refill once its new photos are stored.
void DesktopViewController::currentPhotoSetSmartUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    reloadPhotos();
    buildMenuItem();
}

void DesktopViewController::menuItemPreferenceUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    buildMenuItem();
}

void DesktopViewController::VistrelChangerUpdateNotification(const Value &)
{
    d->defaults.synchronize();
    initPhotoSetChanger();
}

void DesktopViewController::VistrelSpyUpdateNotification(const Value &)
{
    d->defaults.synchronize();
    initVistrelSpy();
}

// The live mirror of the editor: single photos added, updated, removed and brought to the front,
// the set shuffled, the editor's heartbeat, quit and live quality, and the screen saver's
// heartbeat. Their reactions belong to the live-update mode (liveUpdateEndedTimer, the update
// queue and its worker).

void DesktopViewController::photoUpdatedNotification(const Value &) {}
void DesktopViewController::VistrelPhotoAddedNotification(const Value &) {}
void DesktopViewController::VistrelPhotoRemovedNotification(const Value &) {}
void DesktopViewController::photoUpdatedToFrontNotification(const Value &) {}
void DesktopViewController::VistrelEditingEndedNotification(const Value &) {}
void DesktopViewController::VistrelShuffledNotification(const Value &) {}
void DesktopViewController::VistrelEditorAliveNotification(const Value &) {}
void DesktopViewController::VistrelQualityUpdateNotification(const Value &) {}
void DesktopViewController::VistrelSaverAliveNotification(const Value &) {}

} // namespace vistrel
