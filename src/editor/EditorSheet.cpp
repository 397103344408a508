#include "editor/EditorSheet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace vistrel {

namespace {

constexpr const char *kProperty = "vistrelWorkSheet";

// Keeps the sheet from being closed apart from its work.
class KeepWithWork : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            event->ignore();
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void EditorSheet::make(QWidget *sheet)
{
    if (!sheet || is(sheet))
        return;
    // A title but no close button; above the window it belongs to, as a dialog is.
    sheet->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    sheet->setWindowModality(Qt::NonModal);
    sheet->setProperty(kProperty, true);
    sheet->installEventFilter(new KeepWithWork(sheet));
}

bool EditorSheet::is(const QWidget *widget) { return widget && widget->property(kProperty).toBool(); }

} // namespace vistrel
