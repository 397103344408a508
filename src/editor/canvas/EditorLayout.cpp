/*
 * Computes the editor canvas frame from the desktop and visible frames, and picks the visible
 * frame of the screen that holds a window's origin.
 */
#include "editor/canvas/EditorLayout.h"

#include "platform/foundation/KyRectUtils.h"
#include "platform/ui/KyScreen.h"

namespace vistrel {

KyRect EditorLayout::contentFrame(const KyRect &desktop, const KyRect &visibleFrame, long long editorWindowSize)
{
    const KyRect f = editorWindowSize == kThirdSize ? KyRectUtils::ninthFrame(desktop) : KyRectUtils::quadFrame(desktop);
    return KyRectUtils::fitRectIntoRectWithMinimalSpace(f, visibleFrame, kMinimalSpace);
}

KyRect EditorLayout::visibleFrameForWindow(const KyRect &windowFrame, const std::vector<KyScreen> &screens)
{
    const KyPoint p = windowFrame.origin;
    for (const KyScreen &s : screens) {
        const KyRect &f = s.frame;
        // The bounds are half-open: an origin on the shared edge of two side-by-side screens
        // belongs to the right-hand one.
        if (f.x() <= p.x && p.x < f.maxX() && f.y() <= p.y && p.y < f.maxY())
            return s.visibleFrame;
    }
    return screens.empty() ? KyRect() : screens.front().visibleFrame;
}

} // namespace vistrel
