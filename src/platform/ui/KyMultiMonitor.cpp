/*
 * Answers questions about the screen arrangement by asking one process-wide screen source for its
 * list on every call and walking that list. The source lives in a shared pointer behind a mutex
 * and is made as a QtScreenSource on first use. Each caller gets its own copy of the pointer, so a
 * replacement from another thread does not pull the source from under a call already running.
 * Picking a screen by visible frame goes through one helper that takes the rectangle function to
 * apply.
 */
#include "platform/ui/KyMultiMonitor.h"

#include "platform/base/Format.h"
#include "platform/foundation/KyRectUtils.h"
#include "platform/ui/QtScreenSource.h"

#include <mutex>

namespace vistrel {

namespace {
// Null until the first screenSource() call, and null again after setScreenSource(nullptr).
std::mutex g_sourceMutex;
std::shared_ptr<ScreenSource> g_source;

std::vector<KyScreen> currentScreens() { return KyMultiMonitor::screenSource()->screens(); }

using PickRect = KyRect (*)(const KyRect &, const KyRect &);

// Walks the list keeping a best screen; a screen takes over whenever `pick` answers with
// something other than the best rectangle.
std::optional<KyScreen> pickScreen(PickRect pick)
{
    const std::vector<KyScreen> screens = currentScreens();
    if (screens.empty())
        return std::nullopt;
    // The first screen starts as best. With visible frames A, B and C, B takes over only when
    // pick(A, B) is not A, and C is then weighed against whichever one won.
    size_t best = 0;
    KyRect bestRect = screens[0].visibleFrame;
    for (size_t i = 1; i < screens.size(); ++i) {
        const KyRect &f = screens[i].visibleFrame;
        if (!KyRectUtils::rectIsEqualToRect(pick(bestRect, f), bestRect)) {
            best = i;
            bestRect = f;
        }
    }
    return screens[best];
}
} // namespace

void KyMultiMonitor::setScreenSource(std::shared_ptr<ScreenSource> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
}

std::shared_ptr<ScreenSource> KyMultiMonitor::screenSource()
{
    std::lock_guard lock(g_sourceMutex);
    if (!g_source)
        g_source = std::make_shared<QtScreenSource>();
    return g_source;
}

KyRect KyMultiMonitor::surface()
{
    // With no screens the result stays the zero rectangle at (0, 0).
    KyRect r(0, 0, 0, 0);
    for (const KyScreen &s : currentScreens())
        r = KyRectUtils::mergeRectWithRect(r, s.frame);
    return r;
}

std::string KyMultiMonitor::displaySetString()
{
    std::string out = "DisplaySet";
    for (const KyScreen &s : currentScreens()) {
        out += formatC("-%u[%f,%f][%f,%f]", unsigned(s.number), double(s.frame.origin.x),
                       double(s.frame.origin.y), double(s.frame.size.width), double(s.frame.size.height));
    }
    return out;
}

std::vector<KyScreenPicture> KyMultiMonitor::wallPaperPerScreen()
{
    // Taken once, so the screens and their pictures come from the same source even if another
    // thread replaces it meanwhile.
    const std::shared_ptr<ScreenSource> source = screenSource();
    std::vector<KyScreenPicture> out;
    for (const KyScreen &s : source->screens())
        out.push_back({s, source->desktopPicturePath(s)});
    return out;
}

std::optional<std::string> KyMultiMonitor::primaryWallPaper()
{
    const std::shared_ptr<ScreenSource> source = screenSource();
    const std::vector<KyScreen> screens = source->screens();
    if (screens.empty())
        return std::nullopt;
    return source->desktopPicturePath(screens.front());
}

std::optional<KyScreen> KyMultiMonitor::screenWithSmallestVisibleFrame()
{
    return pickScreen(&KyRectUtils::smallestRectOfAndRect);
}

std::optional<KyScreen> KyMultiMonitor::screenWithLargestVisibleFrame()
{
    return pickScreen(&KyRectUtils::largestRectOfAndRect);
}

std::optional<KyScreen> KyMultiMonitor::screenWithRect(const KyRect &r)
{
    const KyPoint p = r.origin;
    for (const KyScreen &s : currentScreens()) {
        const KyRect &f = s.frame;
        // With frames at x 0 to 1920 and 1920 to 3840, an origin at x 1920 lands in the second
        // screen.
        if (f.x() <= p.x && p.x < f.maxX() && f.y() <= p.y && p.y < f.maxY())
            return s;
    }
    return std::nullopt;
}

} // namespace vistrel
