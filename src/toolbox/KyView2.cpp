/*
 * Provides the editor's layout widgets: a plain view, a view that paints a colour or an image, and
 * a splitter with a custom divider. KyColoredView picks its fill through fillColor and switches to
 * the inactive colour while its window is inactive or a modal block is starting. It learns of
 * blocks by filtering events on the window it lies in, which it finds again on each reparent or
 * show; it learns of activation through its own events. KySplitView gives each divider a
 * KySplitHandle that reads isThick to choose between a single line and a framed gradient; its
 * manual drag resizes only the first pane.
 */
#include "toolbox/KyView2.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QSplitterHandle>

namespace vistrel {

KyView2::KyView2(QWidget *parent) : QWidget(parent) {}

// The window is looked up here and again on each reparent or show, since a view built without a
// parent starts out as its own window.
KyColoredView::KyColoredView(QWidget *parent) : KyView2(parent), color_(QColor(Qt::white)) { watchWindow(); }

void KyColoredView::setColor(const QColor &color)
{
    image_ = QImage();
    // An invalid colour leaves color_ empty, so paintEvent fills nothing.
    color_ = color.isValid() ? std::optional<QColor>(color) : std::nullopt;
    update();
}

void KyColoredView::setInactiveColor(const QColor &color)
{
    inactiveColor_ = color.isValid() ? std::optional<QColor>(color) : std::nullopt;
    update();
}

void KyColoredView::setImage(const QImage &image)
{
    color_.reset();
    image_ = image;
    update();
}

void KyColoredView::setBeginningSheet(bool on)
{
    beginningSheet_ = on;
    update();
}

std::optional<QColor> KyColoredView::fillColor() const
{
    if (!color_)
        return std::nullopt;
    const QWidget *w = window();
    // A view that is its own window and is hidden counts as being in no window, so it keeps its
    // active colour.
    const bool inWindow = w != this || isVisible();
    if (inWindow && inactiveColor_ && (!w->isActiveWindow() || beginningSheet_))
        return inactiveColor_;
    return color_;
}

void KyColoredView::watchWindow()
{
    QWidget *w = window();
    // Skips a repeat call, so the filter is never installed twice on one window.
    if (w == watchedWindow_)
        return;
    // QPointer reads null once the old window is destroyed, and then there is nothing to remove.
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    // A view that is a window itself hears of it in its own events.
    if (w != this)
        w->installEventFilter(this);
}

// A modal window begins blocking the view's window, before that window gives up its active state:
// the inactive colour shows at once.
void KyColoredView::sheetBegins()
{
    beginningSheet_ = true;
    // repaint draws at once, unlike update, so the inactive colour appears before the window's
    // deactivation arrives.
    if (isVisible())
        repaint();
}

bool KyColoredView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == watchedWindow_ && event->type() == QEvent::WindowBlocked)
        sheetBegins();
    else if (watched == watchedWindow_ && event->type() == QEvent::WindowUnblocked)
        setBeginningSheet(false);
    return KyView2::eventFilter(watched, event);
}

bool KyColoredView::event(QEvent *event)
{
    // The window became active or inactive: the fill colour may change. A view inside a window
    // hears of it through the window's (de)activation events, which the window passes on to its
    // children; only a view that is a window itself also gets the activation change.
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        // Any activation change ends the starting-sheet state, and fillColor then follows the
        // window's real active state.
        beginningSheet_ = false;
        update();
        break;
    case QEvent::WindowBlocked:
        sheetBegins();
        break;
    case QEvent::WindowUnblocked:
        setBeginningSheet(false);
        break;
    case QEvent::ParentChange:
    case QEvent::Show:
        // Either event can mean a different window, so the filter moves to it.
        watchWindow();
        break;
    default:
        break;
    }
    return KyView2::event(event);
}

void KyColoredView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect b = rect();
    if (!image_.isNull())
        p.drawImage(QRectF(b), image_, QRectF(0, 0, image_.width(), image_.height()));
    if (const std::optional<QColor> fill = fillColor())
        p.fillRect(event->rect().intersected(b), *fill);
    const QColor grey = lineGrey();
    if (lineBelow_)
        p.fillRect(QRect(b.left(), b.bottom(), b.width(), 1), grey);
    if (lineAbove_)
        p.fillRect(QRect(b.left(), b.top(), b.width(), 1), grey);
    if (lineRight_)
        p.fillRect(QRect(b.right(), b.top() + 1, 1, b.height() - 1), grey);
}

namespace {

// The divider: one grey line, or a gradient between two grey lines.
class KySplitHandle : public QSplitterHandle {
public:
    KySplitHandle(Qt::Orientation o, KySplitView *parent) : QSplitterHandle(o, parent), view_(parent) {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        const QRect r = rect();
        const QColor grey = KyColoredView::lineGrey();
        // A Horizontal splitter puts panes side by side, so its divider runs vertically.
        const bool vertical = orientation() == Qt::Horizontal; // panes side by side
        if (vertical && !view_->isThick()) {
            p.fillRect(event->rect().intersected(QRect(0, 0, 1, r.height())), grey);
            return;
        }
        // Both non-vertical branches give the height, so t is the handle's width when vertical and
        // its height otherwise: its thickness across the divider.
        const int t = r.width() > r.height() && !vertical ? r.height() : (vertical ? r.width() : r.height());
        QLinearGradient g(0, 0, vertical ? t : 0, vertical ? 0 : t);
        g.setColorAt(0, QColor(250, 250, 250));
        g.setColorAt(1, QColor(215, 215, 215));
        if (vertical) {
            // The gradient fills only the space between the two edge lines, so it needs a
            // thickness above 2.
            if (t > 2)
                p.fillRect(QRect(1, 0, t - 2, r.height()), g);
            p.fillRect(QRect(0, 0, 1, r.height()), grey);
            p.fillRect(QRect(t - 1, 0, 1, r.height()), grey);
        } else {
            if (t > 2)
                p.fillRect(QRect(0, 1, r.width(), t - 2), g);
            p.fillRect(QRect(0, 0, r.width(), 1), grey);
            p.fillRect(QRect(0, t - 1, r.width(), 1), grey);
        }
    }

private:
    KySplitView *view_;
};

} // namespace

KySplitView::KySplitView(QWidget *parent) : KySplitView(Qt::Horizontal, parent) {}

KySplitView::KySplitView(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    setHandleWidth(kThinDivider);
    setChildrenCollapsible(false);
}

void KySplitView::setThick(bool thick)
{
    thick_ = thick;
    setHandleWidth(dividerThickness());
    update();
}

// Each handle keeps this view, so it can read isThick when it paints.
QSplitterHandle *KySplitView::createHandle() { return new KySplitHandle(orientation(), this); }

void KySplitView::prepareResizeDrag(QPointF position)
{
    dragStartMouse_ = position;
    dragStartLeftWidth_ = count() > 0 ? float(widget(0)->width()) : 0.0f;
}

void KySplitView::resizeDrag(QPointF position)
{
    if (count() == 0)
        return;
    // A start width of 200 and a pointer moved from x 50 to x 80 give 230; the constraint can only
    // raise this.
    int width = int(dragStartLeftWidth_ + float(position.x() - dragStartMouse_.x()));
    if (constrain_)
        width = std::max(width, constrain_(width));
    QWidget *first = widget(0);
    // Keeps the pane's top-left corner and height; only the width changes.
    first->setGeometry(QRect(first->geometry().topLeft(), QSize(width, first->height())));
}

} // namespace vistrel
