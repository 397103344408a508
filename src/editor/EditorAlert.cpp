/*
 * Logs the alert as one line and opens a warning box over parent that returns at once and deletes
 * itself when closed.
 */
#include "editor/EditorAlert.h"

#include "platform/base/Log.h"
#include "platform/ui/AlertBox.h"

#include <QMessageBox>

namespace vistrel {

void showEditorAlert(QWidget *parent, const QString &title, const std::string &detail)
{
    // One line in the log, whatever lines the detail has.
    QString logged = QString::fromStdString(detail);
    // Newlines become "; " so the log entry stays one line; the box still shows the detail's own
    // lines.
    logged.replace(QLatin1Char('\n'), QLatin1String("; "));
    Log::logf("%s %s", title.toStdString().c_str(), logged.toStdString().c_str());
    auto *box = new AlertBox(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
    box->setInformativeText(QString::fromStdString(detail));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not block; WA_DeleteOnClose frees the box after it closes, so no pointer to it
    // is kept.
    box->open();
}

} // namespace vistrel
