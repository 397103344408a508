#pragma once
// The user's desktop picture, one source for every program of the suite, per screen:
//   1. the part of the root window's background pixmap under the screen, when a wallpaper setter
//      publishes one ("_XROOTPMAP_ID", else "ESETROOT_PMAP_ID");
//   2. else the desktop environment's picture file (the screen source: GNOME's setting for the
//      current colour scheme), scaled to fill the screen;
//   3. else nothing: each caller has its own fall-back.
//
// The desktop windows paint it under the photos when no compositing manager runs (their
// transparent pixels would show black); the editor's canvas shows it behind the miniature photos.
// DesktopPictureWatcher says when it may have changed: a wallpaper setter published another
// pixmap, or a compositing manager started or stopped.
//
// Threads: main thread only (the X connection is Qt's).
#include "platform/ui/KyScreen.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <cstdint>
#include <memory>
#include <optional>

namespace vistrel {

class DesktopPicture {
public:
    DesktopPicture() = delete;

    // True when the X display has a compositing manager (an owner of "_NET_WM_CM_S<n>" for the
    // default screen). False without an X display.
    static bool compositorRunning();
    // The part of the root window's background pixmap inside `deviceRect` (device pixels of the
    // root window), clipped to the pixmap; null when there is none or it cannot be read.
    static QImage rootPixmapPart(const QRect &deviceRect);
    // The root window's colour in the middle of `deviceRect`, read from the server (what shows
    // where no window covers the root); nullopt without an X display. Only meaningful while no
    // window covers that point.
    static std::optional<QColor> rootColourAt(const QRect &deviceRect);

    // The desktop picture of `screen` at `deviceSize` pixels (the screen's size in device pixels),
    // by the order above; null when neither the root pixmap nor a picture file is known.
    static QImage pictureFor(const KyScreen &screen, const QSize &deviceSize);
    // The screen's rectangle in the root window's device pixels and its device pixel ratio; an
    // empty rectangle when the screen is not one of Qt's.
    static QRect deviceRectOf(const KyScreen &screen, double *ratio = nullptr);

    // The pixels of an X "ZPixmap" image of 24 or 32 bits depth at 32 bits per pixel, in the
    // server's byte order (`lsbFirst`), as an opaque image; null for other layouts or short data.
    static QImage imageFromZPixmap(const std::uint8_t *data, std::size_t length, int width, int height, int depth,
                                   int bitsPerPixel, bool lsbFirst);
};

// Watches the X server for what changes the desktop picture: the root window's "_XROOTPMAP_ID"
// and "ESETROOT_PMAP_ID" properties and the owner of the compositing manager's selection.
// `changed` is emitted on the main thread, at most once per turn of the event loop for a burst of
// changes (a setter that writes both properties). Does nothing without an X display.
class DesktopPictureWatcher : public QObject {
    Q_OBJECT
public:
    explicit DesktopPictureWatcher(QObject *parent = nullptr);
    ~DesktopPictureWatcher() override;

    // False without an X display to watch.
    bool watching() const;

signals:
    void changed();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
