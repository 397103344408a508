// DesktopViewController: what the status menu asks of the controller (show or hide the photos,
// another set, a smart set's refresh, the editor's preferences) and the menu's validation.
#include "desktop/DesktopScreenWindow.h"
#include "desktop/DesktopViewController.h"
#include "desktop/DesktopViewControllerPrivate.h"
#include "library/PhotoSet.h"
#include "library/SuiteNotifications.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

namespace vistrel {

namespace {
// The current set for the present screens, read as a temporary set (neither cached nor saved).
std::shared_ptr<PhotoSet> currentTempSet()
{
    const std::optional<std::string> id = PhotoSet::currentPhotoSetId();
    return id ? PhotoSet::photoSetWithIdAndDisplaySetIsTemp(*id, KyMultiMonitor::displaySetString(), true) : nullptr;
}
} // namespace

void DesktopViewController::activate()
{
    const bool show = d->defaults.boolForKey("activateDesktop");
    d->defaults.synchronize();
    if (show) {
        prepareDesktop();
        reloadPhotos();
        showDesktop();
    } else {
        for (const auto &window : d->coreWindows)
            window->orderOut();
        for (const auto &surface : *d->coreSurfaces)
            surface->clean();
    }
    buildMenuItem();
}

void DesktopViewController::selectPhotoset(int index)
{
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (index < 0 || std::size_t(index) >= ids.size())
        return; // the list changed under the menu
    PhotoSet::setCurrentPhotoSetId(ids[std::size_t(index)]);
    DistributedNotificationCenter::defaultCenter().postNotificationName(SuiteNotifications::kPhotoSetUpdatedByDesktop);
    photoSetUpdated(true);
}

void DesktopViewController::refillSmartPhotoSet()
{
    const std::shared_ptr<PhotoSet> set = currentTempSet();
    if (set && set->smart())
        doRefillSmartPhotoSetForce(set, true);
}

void DesktopViewController::startupPreferences()
{
    startEditor("Preferences");
}

bool DesktopViewController::validateMenuItem(MenuItem item) const
{
    if (item == MenuItem::Quit)
        return true;
    if (isUpdatingSmartSet.load())
        return false;
    if (item != MenuItem::Refresh)
        return true;
    if (d->preventSmartUpdate)
        return false;
    // The current set's kind from its settings: validation runs with every rebuild of the menu,
    // and reading the set's photos for it would cost as much as the set is large.
    const std::optional<std::string> current = PhotoSet::currentPhotoSetId();
    for (const PhotoSet::Summary &set : PhotoSet::photoSetSummaries())
        if (set.photoSetId == current)
            return set.smart;
    return false;
}

} // namespace vistrel
