// The editor controller's answer to the mouse held on the canvas: with live updates and their
// auto-hide on, the editor's windows fade away after 2 s so that the desktop, which follows the
// edit live, shows; releasing the mouse brings them back.
//
//   tick (0.1 s)   what happens
//   20             what is shown is noted; other applications hidden; the drawer closed
//   21 ... 30      the window and the noted panels fade: alpha 1 - 0.9 (tick - 20) / 10, to 0.1
//   release        after more than 10 ticks: the noted panels, the drawer and the window back
#include "editor/canvas/EditorHeartbeat.h"
#include "editor/chooser/EditorPhotoChooser.h"
#include "editor/EditorPlatform.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/canvas/EditorViewControllerPrivate.h"
#include "editor/EditorWindow.h"
#include "editor/photoinfo/PhotoInfo.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"

#include <chrono>

namespace vistrel {

namespace {
constexpr int kHideTick = 20;
constexpr int kRestoreAfterTick = 10;
} // namespace

void EditorViewController::surfaceHadMouseDownAtPoint(KyCoreSurface &, KyPoint)
{
    if (!d->defaults.boolForKey("liveUpdate") || !d->defaults.boolForKey("liveUpdateAutoHide"))
        return;
    d->interfaceHidingInfoDrawerVisibleMore = 0;
    updateInterfaceHiding();
}

void EditorViewController::updateInterfaceHiding()
{
    if (d->interfaceHidingTimer)
        return;
    d->interfaceHidingInfoDrawerVisibleMore = 0;
    d->interfaceHidingTimer = Scheduler::current().scheduleTimer(std::chrono::milliseconds(100), true,
                                                                 [self = weakSelf()] {
                                                                     if (auto s = self.lock())
                                                                         s->updateInterfaceHidingRang();
                                                                 });
}

void EditorViewController::updateInterfaceHidingRang()
{
    const int tick = ++d->interfaceHidingInfoDrawerVisibleMore;
    if (tick == kHideTick) {
        d->interfaceHidingInfoVisible = d->photoInfo && d->photoInfo->isPanelVisible();
        d->interfaceHidingInfoChooserVisible = d->chooser && d->chooser->isPanelVisible();
        d->interfaceHidingInfoDrawerVisible = d->window.isDrawerOpen();
        d->platform.hideOtherApplications();
        if (d->interfaceHidingInfoDrawerVisible)
            togglePhotoSets();
    } else if (tick > kHideTick) {
        const float alpha = static_cast<float>(1.0 - 0.9 * double(tick - kHideTick) / 10.0);
        if (static_cast<double>(alpha) > 0.1) {
            if (d->interfaceHidingInfoVisible && d->photoInfo)
                d->photoInfo->setPanelAlpha(alpha);
            if (d->interfaceHidingInfoChooserVisible && d->chooser)
                d->chooser->setPanelAlpha(alpha);
            d->window.setAlphaValue(alpha);
        }
    }
}

void EditorViewController::surfaceHadMouseUpAtPoint(KyCoreSurface &, KyPoint)
{
    clearPointer();
    if (d->interfaceHidingTimer) {
        d->interfaceHidingTimer->invalidate();
        d->interfaceHidingTimer.reset();
    }
    if (d->interfaceHidingInfoDrawerVisibleMore <= kRestoreAfterTick)
        return;
    if (d->interfaceHidingInfoVisible && d->photoInfo)
        d->photoInfo->setPanelAlpha(1.0f);
    if (d->interfaceHidingInfoDrawerVisible)
        showPhotoSets();
    if (d->interfaceHidingInfoChooserVisible && d->chooser)
        d->chooser->setPanelAlpha(1.0f);
    d->window.setAlphaValue(1.0f);
}

} // namespace vistrel
