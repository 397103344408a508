#pragma once
// The user's arrangement of screens: the rectangle covering them all, the display-set string
// that names the arrangement (the key under which photo layouts are kept), the desktop picture of
// each screen and the screen picked by visible area or by a point.
//
// Every call reads the current screen list afresh from the screen source, in its order (primary
// screen first); nothing is kept between calls. By default the source is the real screens
// (QtScreenSource, whose threading contract applies: callable from any thread, workers see the
// arrangement as the main thread last saw it); tests put a FixedScreenSource in its place.
#include "platform/ui/ScreenSource.h"

#include <memory>

namespace vistrel {

// One entry of the desktop-picture list.
struct KyScreenPicture {
    KyScreen screen;
    std::optional<std::string> picturePath; // nullopt when the screen has no desktop picture
    bool operator==(const KyScreenPicture &) const = default;
};

class KyMultiMonitor {
public:
    KyMultiMonitor() = delete;

    // The rectangle covering the frames of all screens, grown from the zero rectangle at (0, 0).
    static KyRect surface();
    // "DisplaySet" followed by "-<number>[<x>,<y>][<width>,<height>]" per screen in list order,
    // numbers with six decimals and a full stop whatever the locale.
    static std::string displaySetString();
    // One entry per screen in list order.
    static std::vector<KyScreenPicture> wallPaperPerScreen();
    // The desktop picture file of the primary screen; nullopt without screens or picture.
    static std::optional<std::string> primaryWallPaper();
    // The screen whose visible frame has the smallest / largest area; a later screen wins a tie
    // unless its visible frame equals the best one exactly. nullopt without screens.
    static std::optional<KyScreen> screenWithSmallestVisibleFrame();
    static std::optional<KyScreen> screenWithLargestVisibleFrame();
    // The first screen whose frame holds r's origin (left and bottom edges inclusive, right and
    // top edges exclusive); r's size is ignored.
    static std::optional<KyScreen> screenWithRect(const KyRect &r);

    // Replaces the screen source for every thread; nullptr restores the real screens.
    static void setScreenSource(std::shared_ptr<ScreenSource> source);
    static std::shared_ptr<ScreenSource> screenSource();
};

} // namespace vistrel
