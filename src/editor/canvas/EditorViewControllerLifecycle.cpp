// The editor controller's reactions to the editor as a whole: screen changes, sets made current,
// the drawer and the auxiliary windows, reopening, closing, quitting, and the commands with their
// enable rule.
#include "editor/canvas/EditorHeartbeat.h"
#include "editor/photoinfo/PhotoInfo.h"
#include "editor/chooser/EditorPhotoChooser.h"
#include "editor/sets/EditorPhotoSetList.h"
#include "editor/EditorPlatform.h"
#include "editor/documents/EditorPreferences.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/canvas/EditorViewControllerPrivate.h"
#include "editor/EditorWindow.h"
#include "library/PhotoSet.h"
#include "library/UpdateController.h"
#include "photo/SplashInfo.h"
#include "platform/base/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace vistrel {

// ── Screen changes ──────────────────────────────────────────────────────────────────────────────

void EditorViewController::windowDidChangeScreen()
{
    // Timers that have already fired or been stopped are dropped first, so the list keeps only
    // pending checks however often the screen changes.
    auto &checks = d->screenChecks;
    checks.erase(std::remove_if(checks.begin(), checks.end(), [](const auto &t) { return !t->isValid(); }), checks.end());
    // Each change starts its own one-shot check after kScreenCheckDelaySeconds. The weak reference
    // makes the check do nothing once the controller is gone.
    checks.push_back(Scheduler::current().scheduleTimer(std::chrono::seconds(kScreenCheckDelaySeconds), false,
                                                        [self = weakSelf()] {
                                                            if (auto s = self.lock())
                                                                s->checkScreenSize();
                                                        }));
}

void EditorViewController::checkScreenSize()
{
    // The stored display set is compared with the current one. A missing key counts as a change.
    const std::optional<std::string> last = d->defaults.stringForKey("lastDisplaySet");
    if (last && *last == KyMultiMonitor::displaySetString())
        return;
    // The selection is cleared even when the window is hidden and no reset follows.
    if (selectedPhoto())
        d->coreSurface->coreElementRequestSelection(nullptr);
    // Only a visible editor is faded and rebuilt; a hidden one keeps its canvas.
    if (d->window.isVisible())
        desktopSizeReset();
}

void EditorViewController::desktopSizeReset()
{
    // A second screen change during the fade is ignored. While the flag is set, openPreferences
    // and openEditor also do nothing and isBusy reports true.
    if (d->showInProgress)
        return;
    d->showInProgress = true;
    // The preference stays as it is, so the fade-in opens the drawer again.
    if (d->window.isDrawerOpen())
        d->window.closeDrawer();
    // The rebuild waits for the fade-out, so the canvases are swapped while the window is hidden.
    d->window.fadeOut(kResetFadeOutSeconds, [self = weakSelf()] {
        if (auto s = self.lock())
            s->desktopSizeResetHidden();
    });
    d->coreSurface->setAnimates(false);
}

void EditorViewController::desktopSizeResetHidden()
{
    prepareDesktop();
    if (d->preferences && d->preferences->visible())
        d->preferences->showVistrelEditor();

    // This local pointer keeps the old surface alive to the end of the method, after
    // d->coreSurface has moved on to the fresh one.
    const std::shared_ptr<KyCoreSurface> old = d->coreSurface;
    old->dropCaches(true);
    old->clean();

    // The fresh canvas takes the old one's frame and the controller's retina flag.
    auto fresh = std::make_shared<KyCoreSurface>(old->frame());
    fresh->setRetina(d->retina);
    d->coreSurface = fresh;
    d->window.installCanvas(fresh);
    // The delegate is cleared after the window holds the fresh canvas and before prepareEnd.
    // Nothing the old surface reports while ending then reaches the controller.
    old->setDelegate({});
    old->prepareEnd();

    // Options are applied and the photos reloaded into the fresh surface before it draws and the
    // window fades back in.
    setSurfaceOptions();
    reloadPhotos();
    fresh->display();
    d->window.fadeIn(kFadeInSeconds, [self = weakSelf()] {
        if (auto s = self.lock())
            s->fadedIn();
    });
}

// ── Sets made current ───────────────────────────────────────────────────────────────────────────

void EditorViewController::photoSetUpdated()
{
    // Pending changes are stored before the reload and before the notice is posted.
    PhotoSet::storePendingChanges();
    if (d->photoInfo)
        d->photoInfo->setSelectedPhoto(nullptr);
    // (The canvas's caches go with the set they hold: reloadPhotos.)
    reloadPhotos();
    d->planRevealAnimation = true;
    d->notifier.photoSetUpdated(true);
    // The chooser is closed only when it exists and the set now current is smart. With no current
    // set it stays open.
    if (d->chooser) {
        std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
        if (set && set->smart())
            d->chooser->closeIfOpened();
    }
}

void EditorViewController::photoSetUpdatedExternally()
{
    PhotoSet::storePendingChanges();
    // Defaults are synchronized to take in what was written outside this controller. Unlike
    // photoSetUpdated, nothing is posted here and the chooser is left as it is.
    d->defaults.synchronize();
    if (d->photoInfo)
        d->photoInfo->setSelectedPhoto(nullptr);
    reloadPhotos();
    if (d->photoSetList)
        d->photoSetList->externallyUpdated();
    d->planRevealAnimation = true;
}

void EditorViewController::photoSetAddedFromBackup()
{
    d->defaults.synchronize();
    if (d->photoSetList)
        d->photoSetList->externallyUpdated();
    // The flag is on for this one call only, so the reload inside photoSetUpdated builds in slices
    // and later reloads choose by size again.
    d->loadInSlices = true;
    photoSetUpdated();
    d->loadInSlices = false;
}

void EditorViewController::photoSetOpenUndone(const std::string &undoneId)
{
    Private::PhotoLoad &load = d->photoLoad;
    // The queued slice is stopped and the generation raised, so a slice that still fires does
    // nothing. The partial build is then discarded.
    if (load.slice)
        load.slice->invalidate();
    ++load.generation;
    load.records.clear();
    load.built.clear();
    load.slice.reset();
    // The set shown before, still on the canvas while the new one was built, is current again;
    // the photos of the set taken back, when already placed, leave the canvas (nothing is stored
    // from them). The window goes on showing its last frame.
    if (d->shownSetId == undoneId) {
        // The elements are removed only when the canvas names the undone set as shown. The shown
        // id then falls back to the current set's id, or "Default" when there is none.
        d->coreSurface->removeAllCoreElements();
        d->shownSetId = PhotoSet::currentPhotoSetId().value_or("Default");
    }
    endShowingBefore();
    // The canvas counts as placed again, since no load is in progress any more.
    d->canvasDrawn.placed = true;
    if (d->photoSetList)
        d->photoSetList->externallyUpdated();
    d->notifier.photoSetUpdated(true);
}

void EditorViewController::photosetAddOrEditEnded()
{
    // The canvas is not reloaded here. The defaults are synchronized, pending changes stored and
    // the notice posted with false.
    d->defaults.synchronize();
    PhotoSet::storePendingChanges();
    d->notifier.photoSetUpdated(false);
}

// ── Drawer and auxiliary windows ────────────────────────────────────────────────────────────────

namespace {
void drawerChanged(EditorWindow &window, UserDefaults &defaults)
{
    // It reads the drawer's state after the open or close, so the selection mark and the stored
    // "photoSetDrawerOpen" match the window at that moment.
    const bool open = window.isDrawerOpen();
    window.setPhotosetsSelected(open);
    defaults.setBool("photoSetDrawerOpen", open);
}
} // namespace

void EditorViewController::showPhotoInfo()
{
    if (d->photoInfo)
        d->photoInfo->show();
}

void EditorViewController::showPhotoSets()
{
    d->window.openDrawer();
    drawerChanged(d->window, d->defaults);
}

void EditorViewController::togglePhotoSets()
{
    if (d->window.isDrawerOpen())
        d->window.closeDrawer();
    else
        d->window.openDrawer();
    drawerChanged(d->window, d->defaults);
}

void EditorViewController::openPreferences()
{
    // Ignored while a show or a screen reset runs.
    if (!d->showInProgress && d->preferences)
        d->preferences->show();
}

void EditorViewController::openAutoSetChanger()
{
    if (d->preferences)
        d->preferences->showSetChanger();
}

void EditorViewController::openAbout() { d->platform.showAbout(SplashInfo::splashImage()); }

void EditorViewController::openSite()
{
    // With no site address, nothing is opened.
    if (!d->addresses.site.empty())
        d->platform.openUrl(QUrl(QString::fromStdString(d->addresses.site)));
}

void EditorViewController::sendFeedback()
{
    if (d->addresses.feedbackMail.empty())
        return;
    const QString subject = QString::fromStdString("Feedback on " + UpdateController::versionString());
    // The address and the subject are escaped, so neither can add fields to the mail.
    const QByteArray address = QUrl::toPercentEncoding(QString::fromStdString(d->addresses.feedbackMail), "@");
    // Both parts are already percent-encoded: a space in the subject goes in as %20, and the
    // address keeps its "@". StrictMode then reads the URL as it stands.
    const QByteArray url = "mailto:" + address + "?subject=" + QUrl::toPercentEncoding(subject);
    d->platform.openUrl(QUrl::fromEncoded(url, QUrl::StrictMode));
}

void EditorViewController::checkForUpdates() { d->platform.checkForUpdates(false); }

void EditorViewController::showSetupAssistant() { d->platform.openSetupAssistant(); }

void EditorViewController::installVistrelScreenSaver() { d->platform.openScreenSaver(); }

void EditorViewController::openEditor()
{
    // Only a hidden editor with no show already running is shown.
    if (!d->window.isVisible() && !d->showInProgress)
        showDesktop();
}

void EditorViewController::statusItemUpdated() { d->notifier.statusItemUpdated(); }

// ── Reopen, close, quit ─────────────────────────────────────────────────────────────────────────

bool EditorViewController::applicationShouldHandleReopen()
{
    // The request is read once and cleared, so a later reopen without a new request reaches the
    // last branch. "Preferences" with no preferences object also falls through to showing the
    // desktop when no window is visible.
    const std::string action = d->takeAction();
    if (action == "About")
        openAbout();
    else if (action == "Preferences" && d->preferences)
        openPreferences();
    else if (!d->platform.anyWindowVisible())
        showDesktop();
    return true;
}

bool EditorViewController::windowShouldClose()
{
    // The auxiliary panels are closed, then the window fades. Returning false keeps the window
    // from closing at once.
    if (d->window.isDrawerOpen())
        d->window.closeDrawer();
    if (d->chooser)
        d->chooser->closeIfOpened();
    if (d->photoInfo)
        d->photoInfo->closePanel();
    // While preferences show, the program keeps running with them; otherwise it terminates once
    // the fade completes.
    if (d->preferences && d->preferences->visible()) {
        d->window.fadeOut(kCloseFadeOutSeconds, {});
    } else {
        d->window.fadeOut(kCloseFadeOutSeconds, [self = weakSelf()] {
            if (auto s = self.lock())
                s->d->platform.terminate();
        });
    }
    return false;
}

bool EditorViewController::applicationShouldTerminate(bool promptly)
{
    // A hidden editor lets the program end at once. A visible one is faded first, and returning
    // false defers the quit to the fade's callback.
    if (!d->window.isVisible())
        return true;
    if (d->window.isDrawerOpen())
        d->window.closeDrawer();
    // Unlike windowShouldClose, this path closes the preferences window as well.
    if (d->preferences && d->preferences->visible())
        d->preferences->close();
    if (d->chooser)
        d->chooser->closeIfOpened();
    if (d->photoInfo)
        d->photoInfo->closePanel();
    // promptly passes a zero duration; termination still comes from the callback.
    d->window.fadeOut(promptly ? 0.0f : kCloseFadeOutSeconds, [self = weakSelf()] {
        if (auto s = self.lock())
            s->d->platform.terminate();
    });
    return false;
}

bool EditorViewController::applicationShouldTerminateAfterLastWindowClosed() const
{
    // The last window closing ends the program only when no show or reset runs and the preferences
    // window is not showing.
    return !d->showInProgress && !(d->preferences && d->preferences->visible());
}

void EditorViewController::preferencesClosed()
{
    // Nothing happens when termination has begun, when the editor shows, when the rule above
    // refuses, or when any other window is visible.
    if (d->terminating || d->window.isVisible() || !applicationShouldTerminateAfterLastWindowClosed() ||
        d->platform.anyWindowVisible())
        return;
    d->platform.terminate();
}

void EditorViewController::applicationWillTerminate()
{
    // A second call does nothing. terminating then keeps preferencesClosed from terminating again.
    if (d->willTerminateDone)
        return;
    d->willTerminateDone = true;

    d->terminating = true;
    d->heartbeat->stop();
    PhotoSet::storePendingChanges();
    releaseKeptCopies(true);

    // The stored count may hold any number (the file can be edited): it is compared without
    // adding to it, and stays at the largest value instead of wrapping round.
    const long long quits = d->defaults.integerForKey("lastCleanup");
    // A stored count of kCleanupFromQuit - 1 or more cleans the support folder on this quit; a
    // negative count from an edited file just counts up.
    if (quits >= kCleanupFromQuit - 1)
        PhotoSet::cleanupSupportFolder();
    d->defaults.setInteger("lastCleanup",
                           quits < std::numeric_limits<long long>::max() ? quits + 1 : quits);

    d->notifier.editingEnded();
    d->platform.fixLoginItem();
}

// ── Commands ────────────────────────────────────────────────────────────────────────────────────

void EditorViewController::registerOwnActions()
{
    // The handlers capture this directly and are kept in d->actions, which the controller owns.
    registerAction(EditorCommands::kShowPhotoSets, [this] { showPhotoSets(); });
    registerAction(EditorCommands::kTogglePhotoSets, [this] { togglePhotoSets(); });
    registerAction(EditorCommands::kOpenAbout, [this] { openAbout(); });
    registerAction(EditorCommands::kCheckForUpdates, [this] { checkForUpdates(); });
    registerAction(EditorCommands::kShowSetupAssistant, [this] { showSetupAssistant(); });
    registerAction(EditorCommands::kOpenEditor, [this] { openEditor(); });
    // photoImport is reached only when the command runs.
    registerAction(EditorCommands::kFlash, [this] { d->photoImport->flash(); });
}

void EditorViewController::registerAction(const std::string &action, ActionHandler handler)
{
    // A new handler replaces one registered under the same name. An empty handler removes the
    // name, so hasAction then reports false.
    if (handler)
        d->actions[action] = std::move(handler);
    else
        d->actions.erase(action);
}

// The std::less<> comparator lets a string_view be looked up without building a std::string.
bool EditorViewController::hasAction(std::string_view action) const { return d->actions.find(action) != d->actions.end(); }

bool EditorViewController::isBusy() const
{
    // Busy while a sheet is attached, while flashing is above zero, or while a show or reset runs.
    return d->window.hasAttachedSheet() || d->flashing > 0 || d->showInProgress;
}

EditorCommandState EditorViewController::commandState() const
{
    EditorCommandState s;
    s.busy = isBusy();
    s.photoSelected = selectedPhoto() != nullptr;
    // With no current set, the two set fields keep the values EditorCommandState starts with.
    if (std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet()) {
        s.currentSetSmart = set->smart();
        s.currentSetHasBackground = set->backgroundPhoto().has_value();
    }
    s.cameraFound = d->grabbingCapabilities;
    s.clipboardHasPhoto = d->platform.clipboardHasPhoto();
    s.updateHostSet = d->platform.canCheckForUpdates();
    return s;
}

bool EditorViewController::validateSelector(std::string_view action) const
{
    // A command is enabled only when it has a handler and EditorCommands::validate accepts it with
    // the present state.
    return hasAction(action) && EditorCommands::validate(action, commandState());
}

bool EditorViewController::perform(std::string_view action)
{
    // A disabled or unregistered command runs nothing and returns false. Passing validation means
    // the find below succeeds.
    if (!validateSelector(action))
        return false;
    const ActionHandler handler = d->actions.find(action)->second; // a copy: the handler may re-register
    handler();
    return true;
}

} // namespace vistrel
