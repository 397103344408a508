#include "platform/ui/DamagedPreferencesNotice.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vistrel {

namespace {

std::mutex g_mutex;
std::deque<std::pair<std::string, std::string>> g_pending; // path, moved to

std::unique_ptr<QMessageBox> makeBox(const std::string &path, const std::string &movedTo)
{
    auto box = std::make_unique<AlertBox>(
        QMessageBox::Warning,
        QString::fromStdString(Localization::localizedString("Your settings could not be read", "ui")),
        QString::fromStdString(
            Localization::localizedString("The program starts again from its default settings.", "ui")));
    QString detail = QString::fromStdString(
        Localization::localizedString("The damaged file \"%1\" was kept as \"%2\".", "ui"));
    box->setInformativeText(detail.arg(QString::fromStdString(path), QString::fromStdString(movedTo)));
    // The program that read the damaged file often hands over at once to the editor or the setup
    // assistant, whose windows would otherwise cover the notice as they open.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box;
}

// Shows the oldest pending notice without waiting; it deletes itself when closed.
void showNext()
{
    std::pair<std::string, std::string> notice;
    {
        std::lock_guard lock(g_mutex);
        if (g_pending.empty())
            return; // shown already by showPendingNow
        notice = std::move(g_pending.front());
        g_pending.pop_front();
    }
    QMessageBox *box = makeBox(notice.first, notice.second).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

} // namespace

void DamagedPreferencesNotice::install()
{
    UserDefaults::setDamagedFileNotice([](const std::string &path, const std::string &movedTo) {
        {
            std::lock_guard lock(g_mutex);
            g_pending.emplace_back(path, movedTo);
        }
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { showNext(); }, Qt::QueuedConnection);
    });
}

void DamagedPreferencesNotice::showPendingNow()
{
    for (;;) {
        std::pair<std::string, std::string> notice;
        {
            std::lock_guard lock(g_mutex);
            if (g_pending.empty())
                return;
            notice = std::move(g_pending.front());
            g_pending.pop_front();
        }
        makeBox(notice.first, notice.second)->exec();
    }
}

} // namespace vistrel
