#include "platform/ui/AlertBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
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

void AlertBox::fitTitle(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid || box.windowTitle().isEmpty())
        return;
    QFont font = box.font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * kTitleFontScale);
    int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    if (const QScreen *screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - 2 * kScreenMargin);
    const QMargins margins = grid->contentsMargins();
    width -= margins.left() + margins.right();
    if (width <= 0)
        return;
    // An empty row across the box: the box takes the layout's minimum width when it is shown.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  std::max(1, grid->columnCount()));
}

} // namespace vistrel
