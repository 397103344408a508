#include "editor/PanelPlacement.h"

#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <vector>

namespace vistrel {

QPoint keptOnScreen(const QRect &place, const QRect &editor)
{
    QRegion screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens += screen->availableGeometry();
    if (screens.isEmpty() || QRegion(place).subtracted(screens).isEmpty())
        return place.topLeft();
    const QScreen *screen = QGuiApplication::screenAt(editor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    return QPoint(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() + 1 - place.width())),
                  std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() + 1 - place.height())));
}

QPoint besideWindow(const QRect &editor, const QSize &size, int top, int gap, bool leftFirst)
{
    const QRect left(editor.left() - gap - size.width(), top, size.width(), size.height());
    const QRect right(editor.right() + 1 + gap, top, size.width(), size.height());
    const QRect &first = leftFirst ? left : right;
    const QRect &second = leftFirst ? right : left;
    if (keptOnScreen(first, editor) == first.topLeft())
        return first.topLeft();
    if (keptOnScreen(second, editor) == second.topLeft())
        return second.topLeft();
    return keptOnScreen(first, editor);
}

void startInPicturesFolder(QFileDialog &dialog)
{
    // Without a folder of its own the dialog opens in the working directory, which means nothing
    // to the user.
    if (QDir(dialog.directory()).canonicalPath() != QDir::current().canonicalPath())
        return;
    const QString pictures = QString::fromStdString(Paths::picturesFolder());
    dialog.setDirectory(QDir(pictures).exists() ? pictures : QDir::homePath());
}

void showPanelMessage(QFileDialog &dialog, const QString &message)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    if (!grid)
        return;
    // Every row moves down one; the message takes the first, across all columns.
    struct Place {
        QLayoutItem *item;
        int row, column, rows, columns;
    };
    std::vector<Place> places;
    while (grid->count() > 0) {
        Place p{};
        grid->getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(0);
        places.push_back(p);
    }
    for (const Place &p : places)
        grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    auto *label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

} // namespace vistrel
