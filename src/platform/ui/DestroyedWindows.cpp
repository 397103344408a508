#include "platform/ui/DestroyedWindows.h"

#include "platform/base/Log.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xproto.h>

namespace vistrel {

namespace {

// The shown top-level widget whose X window is `id`, else null. Only windows that still have
// their native window count: one that Qt itself destroyed has none by then.
QWidget *shownWindowWithId(WId id)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const QWindow *handle = w->windowHandle();
        if (handle && handle->handle() && handle->winId() == id && w->isVisible())
            return w;
    }
    return nullptr;
}

void takeAsClosed(WId id)
{
    QPointer<QWidget> window = shownWindowWithId(id);
    if (!window)
        return;
    Log::logf("The window \"%s\" was destroyed from outside: it is taken as closed",
              window->windowTitle().toUtf8().constData());
    if (auto *dialog = qobject_cast<QDialog *>(window.data()))
        dialog->reject();
    else
        window->close();
    // A close the window refuses (or puts off behind a fade) cannot bring the window back.
    if (window && window->isVisible())
        window->hide();
    if (window && window->windowHandle())
        window->windowHandle()->destroy();
}

class DestroyNotifyFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const WId id = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
        // After Qt has handled the event, from the event loop: closing a window here, inside the
        // X event's delivery, could start a nested loop.
        QMetaObject::invokeMethod(qApp, [id] { takeAsClosed(id); }, Qt::QueuedConnection);
        return false;
    }
};

} // namespace

void DestroyedWindows::install()
{
    static DestroyNotifyFilter *filter = nullptr;
    if (filter || !qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    filter = new DestroyNotifyFilter;
    qApp->installNativeEventFilter(filter);
}

} // namespace vistrel
