/*
 * Finds what should appear under the desktop windows when no compositing manager draws it, by
 * querying X11 through Qt's own xcb connection. backdropFor checks for a compositor, maps the
 * screen to device pixels, and asks rootPixmapPart for the published root pixmap. rootPixmapPart
 * looks up its atom, reads the pixmap id, clips to the pixmap's size, fetches the pixels, converts
 * them with imageFromZPixmap and pads them with black. If that gives nothing, the screen's
 * wallpaper file is scaled to fill. On any platform other than xcb, every query reports nothing.
 */
#include "desktop/DesktopPicture.h"

#include "platform/foundation/Log.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/QtScreenSource.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QPainter>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vistrel {

namespace {

// xcb hands replies and errors over to the caller, who frees them with free().
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *xConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t existingAtom(xcb_connection_t *c, const char *name)
{
    // With only_if_exists set, a name nobody has interned is not created and gives XCB_ATOM_NONE.
    // So a missing wallpaper setter or compositor shows up before any property or selection
    // request.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

int bitsPerPixelForDepth(const xcb_setup_t *setup, int depth)
{
    // Returns 0 for a depth the server does not list, which imageFromZPixmap then rejects.
    xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
    for (; it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    }
    return 0;
}

// The screen's picture file scaled to fill `size`, centred; null when there is none.
QImage wallpaperFor(const KyScreen &screen, const QSize &size)
{
    // The first entry for this screen that has a path decides. If its file does not load, the
    // result is null and later entries are not tried.
    for (const KyScreenPicture &entry : KyMultiMonitor::wallPaperPerScreen()) {
        if (entry.screen.number != screen.number || !entry.picturePath)
            continue;
        QImage picture(QString::fromStdString(*entry.picturePath));
        if (picture.isNull())
            return QImage();
        // Example: a 1000×500 picture for 1920×1080 scales by max(1.92, 2.16) to 2160×1080, then
        // (2160−1920)/2 = 120 columns are cut from each side.
        picture = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        return picture.copy((picture.width() - size.width()) / 2, (picture.height() - size.height()) / 2,
                            size.width(), size.height());
    }
    return QImage();
}

} // namespace

bool DesktopPicture::compositorRunning()
{
    xcb_connection_t *c = xConnection();
    if (!c)
        return false;
    // Only screen 0's selection is asked about.
    const xcb_atom_t selection = existingAtom(c, "_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

QImage DesktopPicture::rootPixmapPart(const QRect &deviceRect)
{
    xcb_connection_t *c = xConnection();
    if (!c || deviceRect.isEmpty())
        return QImage();
    const xcb_setup_t *setup = xcb_get_setup(c);
    const xcb_screen_t *root = xcb_setup_roots_iterator(setup).data;
    const xcb_atom_t property = existingAtom(c, "_XROOTPMAP_ID");
    if (!root || property == XCB_ATOM_NONE)
        return QImage();

    Reply<xcb_get_property_reply_t> prop(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root->root, property, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (!prop || prop->type != XCB_ATOM_PIXMAP || prop->format != 32 || xcb_get_property_value_length(prop.get()) < 4)
        return QImage();
    const xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t *>(xcb_get_property_value(prop.get()));

    // The pixmap may have gone (its owner quit): the geometry request then fails.
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!geometry)
        return QImage();
    // Example: deviceRect (1920,0,1920,1080) against a 1920×1080 pixmap gives an empty part and a
    // null image. A 3000×1080 pixmap gives the part (1920,0,1080,1080), which is padded below.
    const QRect part = deviceRect.intersected(QRect(0, 0, geometry->width, geometry->height));
    if (part.isEmpty())
        return QImage();

    xcb_generic_error_t *error = nullptr;
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, int16_t(part.x()), int16_t(part.y()), uint16_t(part.width()),
                      uint16_t(part.height()), ~0u),
        &error));
    // A failed request leaves the reply null and fills `error`, which must be freed on its own.
    if (error) {
        std::free(error);
        return QImage();
    }
    if (!image)
        return QImage();
    const QImage pixels = imageFromZPixmap(xcb_get_image_data(image.get()), std::size_t(xcb_get_image_data_length(image.get())),
                                           part.width(), part.height(), image->depth,
                                           bitsPerPixelForDepth(setup, image->depth),
                                           setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST);
    if (pixels.isNull() || part == deviceRect)
        return pixels;
    // A pixmap smaller than the screen: the rest stays black, as the root window shows it.
    QImage whole(deviceRect.size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    // The part is drawn at its offset within deviceRect. The temporary QPainter ends with the
    // statement, before `whole` is returned.
    QPainter(&whole).drawImage(part.topLeft() - deviceRect.topLeft(), pixels);
    return whole;
}

QImage DesktopPicture::backdropFor(const KyScreen &screen)
{
    if (compositorRunning())
        return QImage();
    QRect deviceRect;
    double ratio = 1.0;
    // With no matching QScreen, deviceRect stays empty, so the root pixmap is skipped and the
    // wallpaper is sized from the frame at ratio 1.
    if (const QScreen *qscreen = QtScreenSource::qScreenFor(screen)) {
        ratio = qscreen->devicePixelRatio();
        const QRect g = qscreen->geometry();
        // Example: geometry (1280,0,1280,720) at ratio 1.5 becomes (1920,0,1920,1080) in device
        // pixels.
        deviceRect = QRect(QPoint(int(g.x() * ratio), int(g.y() * ratio)), g.size() * ratio);
    }
    QImage picture = rootPixmapPart(deviceRect);
    if (picture.isNull())
        picture = wallpaperFor(screen, QSize(int(screen.frame.width() * ratio), int(screen.frame.height() * ratio)));
    if (!picture.isNull())
        picture.setDevicePixelRatio(ratio);
    return picture;
}

QImage DesktopPicture::imageFromZPixmap(const std::uint8_t *data, std::size_t length, int width, int height, int depth,
                                        int bitsPerPixel, bool lsbFirst)
{
    if (!data || width <= 0 || height <= 0 || (depth != 24 && depth != 32) || bitsPerPixel != 32)
        return QImage();
    const std::size_t stride = std::size_t(width) * 4; // 32-bit units need no padding
    // The data must hold whole rows before any byte is read: width × 4 × height.
    if (length < stride * std::size_t(height))
        return QImage();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *src = data + stride * std::size_t(y);
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x, src += 4) {
            // The pixel value is 0x??RRGGBB in the server's byte order.
            const std::uint32_t v = lsbFirst ? std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8 |
                                                   std::uint32_t(src[2]) << 16 | std::uint32_t(src[3]) << 24
                                             : std::uint32_t(src[3]) | std::uint32_t(src[2]) << 8 |
                                                   std::uint32_t(src[1]) << 16 | std::uint32_t(src[0]) << 24;
            // The top byte is dropped and alpha set opaque. Example, LSB first: bytes 33 22 11 00
            // give v = 0x00112233, so the pixel is 0xff112233 (red 0x11, green 0x22, blue 0x33).
            dst[x] = 0xff000000u | (v & 0x00ffffffu);
        }
    }
    return image;
}

} // namespace vistrel
