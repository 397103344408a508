// The small views: a coloured view holds a colour or an image, never both, and fills with its
// inactive colour while its window is not active; a split view's manual drag widens the first
// pane by the distance moved, never below its constraint.
#include "toolbox/KyView2.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

using namespace vistrel;

TEST(KyColoredView, AColourAndAnImageReplaceEachOther)
{
    KyColoredView view;
    EXPECT_EQ(view.color(), QColor(Qt::white));
    EXPECT_TRUE(view.isOpaque());
    QImage picture(4, 4, QImage::Format_RGB32);
    view.setImage(picture);
    EXPECT_FALSE(view.color().has_value());
    EXPECT_TRUE(view.isOpaque());
    view.setColor(QColor(Qt::red));
    EXPECT_TRUE(view.image().isNull());
    view.setColor(QColor());
    EXPECT_FALSE(view.isOpaque()) << "neither colour nor image";
}

TEST(KyColoredView, TheInactiveColourWhileTheWindowIsInactiveOrASheetBegins)
{
    const QColor normal(229, 237, 247), inactive(237, 237, 237);
    KyColoredView alone;
    alone.setColor(normal);
    EXPECT_EQ(alone.fillColor(), normal) << "no inactive colour";
    alone.setInactiveColor(inactive);
    EXPECT_EQ(alone.fillColor(), normal) << "in no window: the colour";

    QWidget window;
    window.resize(200, 100);
    auto *bar = new KyColoredView(&window);
    bar->setColor(normal);
    bar->setInactiveColor(inactive);
    EXPECT_EQ(bar->fillColor(), inactive) << "a window that is not active";
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(bar->fillColor(), normal);

    // A sheet begins: the modal window blocks the window before the window gives up its active
    // state; the next (de)activation ends the beginning.
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_TRUE(bar->isBeginningSheet() || !window.isActiveWindow());
    EXPECT_EQ(bar->fillColor(), inactive);
    sheet.hide();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(bar->isBeginningSheet());
    EXPECT_EQ(bar->fillColor(), normal);
    QEvent blocked(QEvent::WindowBlocked);
    QApplication::sendEvent(&window, &blocked);
    EXPECT_TRUE(bar->isBeginningSheet());
    EXPECT_EQ(bar->fillColor(), inactive) << "while the window is still active";
}

TEST(KyColoredView, RedrawsWhenTheWindowItLiesInIsActivatedOrDeactivated)
{
    // A bar inside a window (not a window itself), under a palette whose active and inactive
    // colours are equal, so that nothing but the bar itself asks for the redraw. The window
    // passes its (de)activation on to its children as it does when the user clicks another one.
    QWidget window;
    QPalette flat = window.palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        flat.setBrush(QPalette::Inactive, QPalette::ColorRole(role), flat.brush(QPalette::Active, QPalette::ColorRole(role)));
    window.setPalette(flat);
    window.resize(200, 100);
    auto *bar = new KyColoredView(&window);
    bar->setGeometry(0, 0, 200, 40);
    bar->setColor(QColor(229, 237, 247));
    bar->setInactiveColor(QColor(237, 237, 237));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    bar->installEventFilter(&counter);
    for (QEvent::Type type : {QEvent::WindowDeactivate, QEvent::WindowActivate}) {
        counter.paints = 0;
        QEvent event(type);
        QApplication::sendEvent(&window, &event);
        QTest::qWait(20);
        EXPECT_GE(counter.paints, 1) << "redrawn in its other colour on event " << int(type);
    }
}

TEST(KySplitView, TheResizeDragMovesOnlyTheFirstPaneAndKeepsItsMinimum)
{
    KySplitView split;
    auto *left = new QWidget;
    auto *right = new QWidget;
    split.addWidget(left);
    split.addWidget(right);
    split.resize(600, 300);
    split.setSizes({200, 399});
    EXPECT_EQ(split.handleWidth(), 1);
    split.setThick(true);
    EXPECT_EQ(split.dividerThickness(), 10);
    split.setMinimumFirstPaneWidth([](int proposed) { return std::max(proposed, 100); });
    const int rightWidth = right->width();
    const int before = left->width();
    split.prepareResizeDrag(QPointF(200, 10));
    split.resizeDrag(QPointF(260, 40));
    EXPECT_EQ(left->width(), before + 60);
    EXPECT_EQ(right->width(), rightWidth) << "the other pane is not adjusted";
    split.prepareResizeDrag(QPointF(300, 0));
    split.resizeDrag(QPointF(0, 0));
    EXPECT_EQ(left->width(), 100) << "raised to the constraint";
}
