/*
 * Turns a dialog or widget into a long-work sheet: make() moves it into the editor window as a
 * frameless child and marks it with a property. It also gives it a KeepWithWork child, which
 * show() and end() find again by its object name. The keeper filters both the sheet and the
 * window. It swallows the sheet's close and Escape, and moves the sheet back to the top centre
 * when the sheet shows, its layout changes or the window resizes. show() and end() do nothing on a
 * widget that make() has not handled, except that end() still deletes it when asked.
 */
#include "editor/EditorSheet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

namespace vistrel {

namespace {

// The mark that is(), within() and shownOn() test; while a full bar is held, it stays on the
// object but is false.
constexpr const char *kProperty = "vistrelWorkSheet";
// Object name by which of() finds the keeper among the sheet's direct children.
constexpr const char *kKeeper = "vistrelWorkSheetKeeper";

// Keeps the sheet from being closed apart from its work, and in its place: at the top of the
// window, centred across it, of the size its layout asks for.
class KeepWithWork : public QObject {
public:
    KeepWithWork(QWidget *sheet) : QObject(sheet), sheet_(sheet)
    {
        setObjectName(QLatin1String(kKeeper));
        going_.setSingleShot(true);
        going_.setInterval(EditorSheet::kFullBarMs);
        QObject::connect(&going_, &QTimer::timeout, this, [this] { gone(); });
    }

    // The static_cast assumes that only a KeepWithWork carries the kKeeper name. A sheet never
    // passed to make() yields null.
    static KeepWithWork *of(QWidget *sheet)
    {
        return sheet ? static_cast<KeepWithWork *>(sheet->findChild<QObject *>(QLatin1String(kKeeper),
                                                                             Qt::FindDirectChildrenOnly))
                     : nullptr;
    }

    void show()
    {
        // Stopping the timer cancels an end() that was holding a full bar, so the sheet stays
        // instead of going.
        going_.stop();
        sheet_->setProperty(kProperty, true);
        sheet_->show();
    }

    void end(bool destroy)
    {
        destroy_ = destroy;
        const QProgressBar *bar = sheet_->findChild<QProgressBar *>();
        // The sheet goes at once unless it shows a bar with a real range that is full. For
        // example, min 0, max 100 and value 100 is held; value 99 goes at once; min = max = 0 (a
        // busy bar) goes at once.
        if (!sheet_->isVisible() || !bar || bar->maximum() <= bar->minimum() || bar->value() < bar->maximum())
            return gone();
        // Clearing the mark first means that, for the held time, is() and shownOn() no longer see
        // a sheet, so the window holds no input and has no sheet attached.
        sheet_->setProperty(kProperty, false);
        // repaint() rather than update() paints the full bar now, before the timer starts
        // counting.
        sheet_->repaint();
        going_.start();
    }

    void place() const
    {
        const QWidget *window = sheet_->parentWidget();
        if (!window)
            return;
        // The hint is raised to at least the minimum hint and cut to the window's size. For
        // example, a 300-wide sheet in an 800-wide window sits at x = 250, y = 0.
        const QSize size = sheet_->sizeHint().expandedTo(sheet_->minimumSizeHint()).boundedTo(window->size());
        sheet_->setGeometry((window->width() - size.width()) / 2, 0, size.width(), size.height());
        sheet_->raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The keeper is also installed on the window, so any other watched object is the window;
        // only its resizes matter, to keep the sheet centred.
        if (watched != sheet_) {
            if (event->type() == QEvent::Resize)
                place();
            return false;
        }
        switch (event->type()) {
        case QEvent::Close:
            // Ignored and consumed, so no close reaches the sheet; only end() takes it away.
            event->ignore();
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                // Accepted and consumed, so a dialog never sees Escape and cannot reject itself.
                event->accept();
                return true;
            }
            break;
        case QEvent::Show:
        case QEvent::LayoutRequest:
            place();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void gone()
    {
        going_.stop();
        sheet_->hide();
        // The mark is restored while the sheet is hidden: shownOn() skips it because it is hidden,
        // and show() can bring it back as a sheet.
        sheet_->setProperty(kProperty, true);
        if (destroy_)
            sheet_->deleteLater();
    }

    QWidget *sheet_;
    QTimer going_;
    bool destroy_ = false;
};

} // namespace

void EditorSheet::make(QWidget *sheet)
{
    // Skipping an existing sheet keeps make() from adding a second keeper and second filters.
    if (!sheet || is(sheet))
        return;
    // A part of the window: no frame and no buttons of its own, and it goes wherever the window
    // goes. Its own background and a line around it set it off from the canvas below.
    QWidget *window = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    // setParent() hides a widget, so the visibility from before is restored at the end.
    const bool shown = sheet->isVisible();
    // Qt::Widget drops the dialog's window flags, making the sheet a plain child that moves and
    // minimises with the window.
    sheet->setParent(window, Qt::Widget);
    sheet->setAutoFillBackground(true);
    sheet->setObjectName(QStringLiteral("vistrelWorkSheet"));
    sheet->setStyleSheet(QStringLiteral("#vistrelWorkSheet { border: 1px solid palette(dark); }"));
    sheet->setWindowModality(Qt::NonModal);
    sheet->setProperty(kProperty, true);
    auto *keep = new KeepWithWork(sheet);
    sheet->installEventFilter(keep);
    if (window)
        window->installEventFilter(keep);
    sheet->setVisible(shown);
}

void EditorSheet::show(QWidget *sheet)
{
    if (KeepWithWork *keep = KeepWithWork::of(sheet))
        keep->show();
}

void EditorSheet::end(QWidget *sheet, bool destroy)
{
    if (KeepWithWork *keep = KeepWithWork::of(sheet))
        keep->end(destroy);
    else if (sheet && destroy)
        sheet->deleteLater();
}

bool EditorSheet::is(const QWidget *widget) { return widget && widget->property(kProperty).toBool(); }

bool EditorSheet::within(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget())
        if (is(widget))
            return true;
    return false;
}

QWidget *EditorSheet::shownOn(const QWidget *window)
{
    if (!window)
        return nullptr;
    // Only direct children are searched, and isHidden() is used instead of isVisible(), so a sheet
    // counts even while its window is not shown.
    for (QWidget *child : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (is(child) && !child->isHidden())
            return child;
    return nullptr;
}

} // namespace vistrel
