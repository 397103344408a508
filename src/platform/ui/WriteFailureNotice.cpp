/*
 * Warns the user that a folder cannot be written, from any thread: the message is built where
 * show() is called, then a queued call on the application object's thread makes and shows the
 * alert there.
 */
#include "platform/ui/WriteFailureNotice.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/AlertBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>

namespace vistrel {

void WriteFailureNotice::show(const std::string &folder, const std::string &reason)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object nothing is shown.
    if (!app)
        return;
    const QString text =
        QString::fromStdString(Localization::localizedString("The folder \"%1\" cannot be written: %2.", "ui"))
            .arg(QString::fromStdString(folder), QString::fromStdString(reason));
    // Queued even on that thread, so show() returns before the box exists; each call makes a
    // separate box.
    QMetaObject::invokeMethod(
        app,
        [text] {
            auto *box = new AlertBox(
                QMessageBox::Warning,
                QString::fromStdString(Localization::localizedString("Your changes could not be saved", "ui")),
                text);
            box->setInformativeText(QString::fromStdString(Localization::localizedString(
                "They are kept and saved as soon as the folder can be written again (free some space on the "
                "disk). Changes still unsaved when the program ends are lost.",
                "ui")));
            box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            // Shown without waiting, the box frees itself once closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        },
        Qt::QueuedConnection);
}

} // namespace vistrel
