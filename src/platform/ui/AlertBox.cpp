#include "platform/ui/AlertBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace vistrel {

namespace {

// Title bars commonly draw their text a little larger than the application's font, in bold.
constexpr double kTitleFontScale = 1.2;
// The title bar's own parts beside the text: the window menu, minimise, maximise and close
// buttons, and the padding around them.
constexpr int kTitleBarRoom = 160;
// Kept free on each side of the box on its screen.
constexpr int kScreenMargin = 40;

} // namespace

void AlertBox::showEvent(QShowEvent *event)
{
    // Before the message box's own handling, which sets its size from its layout.
    fitTitle();
    QMessageBox::showEvent(event);
}

void AlertBox::fitTitle()
{
    auto *grid = qobject_cast<QGridLayout *>(layout());
    if (!grid)
        return;
    int width = 0;
    if (!windowTitle().isEmpty()) {
        QFont font = this->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * kTitleFontScale);
        width = QFontMetrics(font).horizontalAdvance(windowTitle()) + kTitleBarRoom;
        if (const QScreen *shownOn = screen() ? screen() : QGuiApplication::primaryScreen())
            width = std::min(width, shownOn->availableGeometry().width() - 2 * kScreenMargin);
        const QMargins margins = grid->contentsMargins();
        width = std::max(0, width - margins.left() - margins.right());
    }
    if (fittedLayout_ == grid) {
        // Shown again: the row takes the width of the title as it is now.
        titleRoom_->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        grid->invalidate();
        return;
    }
    // An empty row across the box: the box takes the layout's minimum width when it is shown.
    titleRoom_ = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    grid->addItem(titleRoom_, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
    fittedLayout_ = grid;
}

} // namespace vistrel
