/*
 * Exposes the desktop to test processes over the session bus when VISTREL_TEST is "1". State joins
 * the controller's own description with each window's geometry, flags, opacity and backdrop, plus
 * compositor and tray state, as property-list XML. Snapshot composes every window's current
 * picture into one PNG. The other methods forward to the controller or the status item. The status
 * item stays null until set, and each method that uses it checks for that first.
 */
#include "desktop/DesktopTestInterface.h"

#include "platform/ui/DesktopPicture.h"
#include "desktop/DesktopSurfaceView.h"
#include "desktop/DesktopViewController.h"
#include "desktop/DesktopWindow.h"
#include "desktop/QtDesktopPlatform.h"
#include "desktop/QtDesktopStatusItem.h"
#include "platform/foundation/PropertyList.h"
#include "toolbox/KyCoreSurface.h"
#include "platform/ui/BusDoor.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace vistrel {

bool DesktopTestInterface::enabled()
{
    // Only the exact value "1" turns it on.
    return qgetenv("VISTREL_TEST") == "1";
}

DesktopTestInterface::DesktopTestInterface(DesktopViewController &controller, QtDesktopPlatform &platform, QObject *parent)
    : QObject(parent), controller_(controller), platform_(platform)
{
}

bool DesktopTestInterface::registerOnBus()
{
    // Its calls are judged where the bus is read: one it would refuse never reaches the main thread.
    return BusDoor::registerObject(QString::fromLatin1(kPath), this);
}

QByteArray DesktopTestInterface::State()
{
    // The controller's description is the base; window and tray entries are added to it.
    Value state = controller_.stateDescription();
    ValueArray windows;
    for (DesktopWindow *window : platform_.windows()) {
        const QRect g = window->geometry();
        const QWindow *handle = window->windowHandle();
        const Qt::WindowFlags flags = window->windowFlags();
        windows.push_back(Value::dictionary({
            {"windowId", Value(static_cast<long long>(window->winId()))},
            {"geometry", Value::array({Value(g.x()), Value(g.y()), Value(g.width()), Value(g.height())})},
            {"visible", Value(window->isVisible())},
            {"opacity", Value(window->windowOpacity())},
            {"windowType", Value(handle ? handle->property(DesktopWindow::kXcbWindowTypeProperty).toInt() : 0)},
            {"stayOnBottom", Value(flags.testFlag(Qt::WindowStaysOnBottomHint))},
            {"transparentForInput", Value(flags.testFlag(Qt::WindowTransparentForInput))},
            {"hasBackdrop", Value(!window->surfaceView()->backdrop().isNull())},
        }));
    }
    state.set("screenWindows", Value(std::move(windows)));
    state.set("compositor", Value(DesktopPicture::compositorRunning()));
    state.set("statusItemInTray", Value(statusItem_ && statusItem_->hasTrayIcon()));
    const std::string xml = PropertyList::toXml(state);
    return QByteArray(xml.data(), qsizetype(xml.size()));
}

bool DesktopTestInterface::RefillNow() { return controller_.refillNow(); }

QByteArray DesktopTestInterface::StatusMenu()
{
    // Without a status item, an empty array is described.
    const std::string xml = PropertyList::toXml(statusItem_ ? statusItem_->menuDescription() : Value(ValueArray{}));
    return QByteArray(xml.data(), qsizetype(xml.size()));
}

bool DesktopTestInterface::TriggerStatusMenuItem(const QString &path)
{
    return statusItem_ && statusItem_->triggerItem(path.toStdString());
}

void DesktopTestInterface::Tick(int seconds)
{
    controller_.tick(seconds);
}

void DesktopTestInterface::Hold(int milliseconds)
{
    // Blocks the main thread. The time is clamped to 0–10000 ms, so −5 gives 0 and 20000 gives
    // 10000.
    QThread::msleep(static_cast<unsigned long>(std::clamp(milliseconds, 0, 10000)));
}

QByteArray DesktopTestInterface::Snapshot()
{
    const std::vector<DesktopWindow *> windows = platform_.windows();
    // The bounding box of all windows. Example: (0,0,1920,1080) and (1920,0,1280,1024) give
    // (0,0,3200,1080).
    QRect all;
    for (DesktopWindow *window : windows)
        all = all.united(window->geometry());
    // With no windows, an empty byte array goes back rather than an image.
    if (all.isEmpty())
        return QByteArray();
    QImage picture(all.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        for (DesktopWindow *window : windows) {
            // The photos being composed: the picture they make, not the empty screen meanwhile.
            window->surfaceView()->surface()->waitForPreparedLayerCaches();
            const QImage shown = window->surfaceView()->grab().toImage();
            // Each grab lands at its window's offset from the box's top-left corner, so the
            // screens keep their arrangement.
            painter.drawImage(QRect(window->geometry().topLeft() - all.topLeft(), window->geometry().size()), shown);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Least compression: tests poll for snapshots, and encoding must not keep the desktop busy.
    picture.save(&buffer, "PNG", 100);
    return png;
}

} // namespace vistrel
