/*
 * Reads the desktop picture from the X server over Qt's own xcb connection and watches for what
 * changes it. The helpers find the default screen from DISPLAY, look up atoms and read the
 * published root pixmap. rootPixmapPart and rootColourAt fetch ZPixmap pixels with GetImage, and
 * imageFromZPixmap turns them into opaque images. pictureFor tries the root pixmap first and then
 * the screen source's picture file. DesktopPictureWatcher adds property-change and XFixes
 * selection events on the root window, and its native event filter folds each burst into one
 * queued `changed` signal.
 */
#include "platform/ui/DesktopPicture.h"

#include "platform/image/LargeImage.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/QtScreenSource.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vistrel {

namespace {

// xcb replies are allocated with malloc and the caller frees them; this lets unique_ptr do that.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Null unless Qt runs on xcb with a gui application; every request below shares Qt's connection,
// so it is ordered with Qt's own requests and events.
xcb_connection_t *xConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// With onlyIfExists true, a name no client has created yields XCB_ATOM_NONE and is not created by
// asking; a failed request also yields XCB_ATOM_NONE.
xcb_atom_t atomNamed(xcb_connection_t *c, const char *name, bool onlyIfExists = true)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The default screen of the display, as DISPLAY names it (":0.1" is screen 1).
int defaultScreenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    // The dot is searched after the last colon, so dots in a host name are not read as the screen;
    // ":0" gives 0, ":0.1" gives 1, and a suffix toInt cannot parse gives 0.
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

const xcb_screen_t *defaultScreen(xcb_connection_t *c)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A number past the last screen stops at the last one, because the loop needs more than one
    // remaining: with two screens, screen 3 gives screen 1.
    for (int n = defaultScreenNumber(); n > 0 && it.rem > 1; --n)
        xcb_screen_next(&it);
    return it.data;
}

QByteArray compositorSelectionName()
{
    // For screen 1 this is "_NET_WM_CM_S1".
    return "_NET_WM_CM_S" + QByteArray::number(defaultScreenNumber());
}

// The pixmap a wallpaper setter published on the root window, or XCB_NONE.
xcb_pixmap_t publishedRootPixmap(xcb_connection_t *c, xcb_window_t root)
{
    // ESETROOT_PMAP_ID is read only when _XROOTPMAP_ID does not exist or holds no pixmap.
    for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const xcb_atom_t property = atomNamed(c, name);
        if (property == XCB_ATOM_NONE)
            continue;
        Reply<xcb_get_property_reply_t> prop(
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        // One 32-bit item was asked for (offset 0, length 1), so a usable reply has type PIXMAP,
        // format 32 and at least 4 bytes.
        if (prop && prop->type == XCB_ATOM_PIXMAP && prop->format == 32 && xcb_get_property_value_length(prop.get()) >= 4) {
            const xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t *>(xcb_get_property_value(prop.get()));
            if (pixmap != XCB_NONE)
                return pixmap;
        }
    }
    return XCB_NONE;
}

int bitsPerPixelForDepth(const xcb_setup_t *setup, int depth)
{
    xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
    // Returns 0 when the setup lists no format for the depth, and imageFromZPixmap refuses 0.
    for (; it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    }
    return 0;
}

// The screen's picture file scaled to fill `size`, centred; null when there is none.
QImage wallpaperFor(const KyScreen &screen, const QSize &size)
{
    for (const KyScreenPicture &entry : KyMultiMonitor::wallPaperPerScreen()) {
        // The first entry for this screen that has a file decides; if that file cannot be read,
        // the result is null and later entries are not tried.
        if (entry.screen.number != screen.number || !entry.picturePath)
            continue;
        QImage picture(QString::fromStdString(*entry.picturePath));
        if (picture.isNull())
            return QImage();
        // A 1600x1000 picture for 1920x1080 scales to 1920x1200 and is cropped from (0, 60), so 60
        // rows go from the top and 60 from the bottom.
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
    // If the atom was never created, no manager has taken the selection.
    const xcb_atom_t selection = atomNamed(c, compositorSelectionName().constData());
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
    const xcb_screen_t *root = defaultScreen(c);
    if (!root)
        return QImage();
    // Pixels come from the published pixmap, not the root window, so windows over the root are not
    // captured.
    const xcb_pixmap_t pixmap = publishedRootPixmap(c, root->root);
    if (pixmap == XCB_NONE)
        return QImage();

    // The pixmap may have gone (its owner quit): the geometry request then fails.
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!geometry)
        return QImage();
    // Clipping to the pixmap: a screen at (1920, 0) against a 1920x1080 pixmap gives an empty
    // part, and the result is null.
    const QRect part = deviceRect.intersected(QRect(0, 0, geometry->width, geometry->height));
    if (part.isEmpty())
        return QImage();

    xcb_generic_error_t *error = nullptr;
    // X carries coordinates in 16 bits; the plane mask ~0u asks for all planes.
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, int16_t(part.x()), int16_t(part.y()), uint16_t(part.width()),
                      uint16_t(part.height()), ~0u),
        &error));
    // On error the reply is null, and the error itself must be freed here.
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
    // A part covering the whole rectangle is returned as read, without copying.
    if (pixels.isNull() || part == deviceRect)
        return pixels;
    // A pixmap smaller than the screen: the rest stays black, as the root window shows it.
    QImage whole = newLargeImage(deviceRect.width(), deviceRect.height(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    // The part is placed at its offset within deviceRect: a rectangle (1920, 0, 1920, 1080) over a
    // 2560-wide pixmap gets part (1920, 0, 640, 1080), drawn at (0, 0), and the other 1280 columns
    // stay black.
    QPainter(&whole).drawImage(part.topLeft() - deviceRect.topLeft(), pixels);
    return whole;
}

std::optional<QColor> DesktopPicture::rootColourAt(const QRect &deviceRect)
{
    xcb_connection_t *c = xConnection();
    const xcb_screen_t *root = c ? defaultScreen(c) : nullptr;
    if (!root || deviceRect.isEmpty())
        return std::nullopt;
    // A single pixel at the centre is enough, as the result is one colour.
    const QPoint at = deviceRect.center();
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root, int16_t(at.x()), int16_t(at.y()), 1, 1, ~0u),
        nullptr));
    if (!image)
        return std::nullopt;
    const xcb_setup_t *setup = xcb_get_setup(c);
    const QImage pixel = imageFromZPixmap(xcb_get_image_data(image.get()), std::size_t(xcb_get_image_data_length(image.get())),
                                          1, 1, image->depth, bitsPerPixelForDepth(setup, image->depth),
                                          setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST);
    if (pixel.isNull())
        return std::nullopt;
    return pixel.pixelColor(0, 0);
}

QRect DesktopPicture::deviceRectOf(const KyScreen &screen, double *ratio)
{
    const QScreen *qscreen = QtScreenSource::qScreenFor(screen);
    if (!qscreen)
        return QRect();
    const double r = qscreen->devicePixelRatio();
    if (ratio)
        *ratio = r;
    const QRect g = qscreen->geometry();
    // Logical geometry times the ratio: a 1280x800 screen at x 1280 with ratio 2 gives (2560, 0,
    // 2560, 1600).
    return QRect(QPoint(int(g.x() * r), int(g.y() * r)), g.size() * r);
}

QImage DesktopPicture::pictureFor(const KyScreen &screen, const QSize &deviceSize)
{
    // An empty rectangle, for a screen Qt does not know, makes rootPixmapPart return null, so the
    // picture file is used.
    QImage picture = rootPixmapPart(deviceRectOf(screen));
    if (!picture.isNull())
        return picture.size() == deviceSize ? picture
                                            : picture.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return wallpaperFor(screen, deviceSize);
}

QImage DesktopPicture::imageFromZPixmap(const std::uint8_t *data, std::size_t length, int width, int height, int depth,
                                        int bitsPerPixel, bool lsbFirst)
{
    // Only 32 bits per pixel at depth 24 or 32 are understood; anything else, including
    // bitsPerPixel 0, gives null.
    if (!data || width <= 0 || height <= 0 || (depth != 24 && depth != 32) || bitsPerPixel != 32)
        return QImage();
    const std::size_t stride = std::size_t(width) * 4; // 32-bit units need no padding
    // Checking the length once before the loop ensures every row read below lies inside the data.
    if (length < stride * std::size_t(height))
        return QImage();
    QImage image = newLargeImage(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *src = data + stride * std::size_t(y);
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x, src += 4) {
            // The pixel value is 0x??RRGGBB in the server's byte order.
            const std::uint32_t v = lsbFirst ? std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8 |
                                                   std::uint32_t(src[2]) << 16 | std::uint32_t(src[3]) << 24
                                             : std::uint32_t(src[3]) | std::uint32_t(src[2]) << 8 |
                                                   std::uint32_t(src[1]) << 16 | std::uint32_t(src[0]) << 24;
            // The top byte is replaced with opaque alpha, so a depth-32 pixmap's alpha is dropped.
            dst[x] = 0xff000000u | (v & 0x00ffffffu);
        }
    }
    return image;
}

// ── The watcher ─────────────────────────────────────────────────────────────────────────────────

class DesktopPictureEventFilter : public QAbstractNativeEventFilter {
public:
    explicit DesktopPictureEventFilter(DesktopPictureWatcher &watcher) : watcher_(watcher) {}

    // The watcher's constructor fills these in before the filter is installed.
    xcb_window_t root = XCB_NONE;
    xcb_atom_t rootPixmap = XCB_ATOM_NONE;
    xcb_atom_t setRootPixmap = XCB_ATOM_NONE;
    xcb_atom_t compositorSelection = XCB_ATOM_NONE;
    // Stays -1 while XFixes selection events were not selected, so no event type is matched
    // against it.
    int xfixesFirstEvent = -1;
    // True while a changed signal is queued and not yet emitted.
    bool pending = false;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // Masking off the high bit, which marks events sent with SendEvent, lets those events
        // count as well.
        const int type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (e->window == root && (e->atom == rootPixmap || e->atom == setRootPixmap))
                announce();
        } else if (xfixesFirstEvent >= 0 && type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto *e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
            if (e->selection == compositorSelection)
                announce();
        }
        return false; // Qt handles these events too
    }

private:
    // One signal for a burst: a setter writes both properties, a compositor takes its selection
    // and redirects the windows.
    void announce()
    {
        if (pending)
            return;
        pending = true;
        // With the watcher as context, a queued signal is dropped if the watcher is destroyed
        // first.
        QTimer::singleShot(0, &watcher_, [this] {
            // Cleared before emitting, so a change caused by a slot of changed queues another
            // signal.
            pending = false;
            emit watcher_.changed();
        });
    }

    DesktopPictureWatcher &watcher_;
};

struct DesktopPictureWatcher::Private {
    std::unique_ptr<DesktopPictureEventFilter> filter;
};

// Without an X screen no filter is made, and watching() stays false.
DesktopPictureWatcher::DesktopPictureWatcher(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    xcb_connection_t *c = xConnection();
    const xcb_screen_t *screen = c ? defaultScreen(c) : nullptr;
    if (!screen)
        return;
    auto filter = std::make_unique<DesktopPictureEventFilter>(*this);
    filter->root = screen->root;
    // Passing false creates the atoms if needed, so their numbers are fixed before any event can
    // name them.
    filter->rootPixmap = atomNamed(c, "_XROOTPMAP_ID", false);
    filter->setRootPixmap = atomNamed(c, "ESETROOT_PMAP_ID", false);
    filter->compositorSelection = atomNamed(c, compositorSelectionName().constData(), false);

    // Property changes of the root: added to what this connection (Qt's) already listens to.
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, screen->root), nullptr));
    // Setting the event mask replaces this connection's mask on the root, so Qt's current mask is
    // kept by ORing; if the attributes cannot be read, only property changes are asked for.
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0u) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);

    // The compositing manager's selection changes owner when one starts or stops (or dies).
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (version) {
            filter->xfixesFirstEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(c, screen->root, filter->compositorSelection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    // Flushing sends the requests now rather than with Qt's next flush.
    xcb_flush(c);
    qGuiApp->installNativeEventFilter(filter.get());
    d->filter = std::move(filter);
}

DesktopPictureWatcher::~DesktopPictureWatcher()
{
    // The filter is removed before d frees it; qGuiApp is checked because the application may
    // already be gone.
    if (d->filter && qGuiApp)
        qGuiApp->removeNativeEventFilter(d->filter.get());
}

bool DesktopPictureWatcher::watching() const
{
    return d->filter != nullptr;
}

} // namespace vistrel
