/*
 * Gives presenters their default way to open a web address: openUrl forwards to openInBrowser,
 * which needs a GUI application and logs when opening fails.
 */
#include "library/UpdatePresenter.h"

#include "platform/base/Log.h"

#include <QDesktopServices>
#include <QGuiApplication>

namespace vistrel {

void UpdatePresenter::openUrl(const QUrl &url) { openInBrowser(url); }

void UpdatePresenter::openInBrowser(const QUrl &url)
{
    // The desktop's URL handler needs the GUI application's platform services.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        Log::logf("Cannot open %s without a window system", url.toString().toUtf8().constData());
        return;
    }
    if (!QDesktopServices::openUrl(url))
        Log::logf("Could not open %s in the browser", url.toString().toUtf8().constData());
}

} // namespace vistrel
