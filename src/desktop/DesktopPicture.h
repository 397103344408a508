#pragma once
// The picture under the desktop windows. With a compositing manager the windows' transparent
// pixels show what lies below them; without one they show black, so the windows paint the desktop
// picture themselves: the part of the root window's background pixmap (the "_XROOTPMAP_ID" that
// wallpaper setters publish) under the screen, else the screen's wallpaper file scaled to fill it.
//
// Threads: main thread only (the X connection is Qt's).
#include "platform/ui/KyScreen.h"

#include <QImage>
#include <QRect>
#include <cstdint>

namespace vistrel {

class DesktopPicture {
public:
    DesktopPicture() = delete;

    // True when the X display has a compositing manager (an owner of "_NET_WM_CM_S0"). False
    // without an X display.
    static bool compositorRunning();
    // The part of the root window's background pixmap inside `deviceRect` (device pixels of the
    // root window), clipped to the pixmap; null when there is none or it cannot be read.
    static QImage rootPixmapPart(const QRect &deviceRect);
    // What to paint under the photos of `screen`: null with a compositor (or nothing known);
    // otherwise the root pixmap's part, else the wallpaper file, at the screen's size.
    static QImage backdropFor(const KyScreen &screen);

    // The pixels of an X "ZPixmap" image of 24 or 32 bits depth at 32 bits per pixel, in the
    // server's byte order (`lsbFirst`), as an opaque image; null for other layouts or short data.
    static QImage imageFromZPixmap(const std::uint8_t *data, std::size_t length, int width, int height, int depth,
                                   int bitsPerPixel, bool lsbFirst);
};

} // namespace vistrel
