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
#include <cstdlib>
#include <vector>

namespace vistrel {

namespace {

// `place` moved the least needed to lie wholly on `area`, cut to its size where larger.
QRect fittedInto(const QRect &place, const QRect &area)
{
    const int width = std::min(place.width(), area.width());
    const int height = std::min(place.height(), area.height());
    const int x = std::clamp(place.x(), area.left(), area.right() + 1 - width);
    const int y = std::clamp(place.y(), area.top(), area.bottom() + 1 - height);
    return QRect(x, y, width, height);
}

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// The screen that shows the most of `rect` (the first of equals); -1 when none shows any of it.
qsizetype mostOf(const QRect &rect, const QList<QRect> &screens)
{
    qsizetype best = -1;
    qint64 bestOverlap = 0;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const qint64 o = overlap(rect, screens[i]);
        if (o > bestOverlap) {
            best = i;
            bestOverlap = o;
        }
    }
    return best;
}

// The editor's screen: the one holding its centre, else the one showing the most of it, else the
// first.
QRect editorScreen(const QRect &editor, const QList<QRect> &screens)
{
    for (const QRect &s : screens) {
        if (s.contains(editor.center()))
            return s;
    }
    const qsizetype i = mostOf(editor, screens);
    return screens.at(i < 0 ? 0 : i);
}

} // namespace

QList<QRect> screenAreas()
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

std::optional<QRect> ontoItsScreen(const QRect &place, const QList<QRect> &screens)
{
    const qsizetype i = mostOf(place, screens);
    if (i < 0)
        return std::nullopt;
    return fittedInto(place, screens[i]);
}

QRect keptOnScreen(const QRect &place, const QRect &editor, const QList<QRect> &screens)
{
    if (screens.isEmpty())
        return place;
    if (const std::optional<QRect> kept = ontoItsScreen(place, screens))
        return *kept;
    return fittedInto(place, editorScreen(editor, screens));
}

QPoint keptOnScreen(const QRect &place, const QRect &editor)
{
    return keptOnScreen(place, editor, screenAreas()).topLeft();
}

QRect besideWindow(const QRect &editor, const QSize &size, int top, int gap, bool leftFirst,
                   const QList<QRect> &screens, const QRect &keepClear, bool attached)
{
    // The panel goes beyond the drawer too, so that it covers neither.
    const QRect taken = keepClear.isEmpty() ? editor : editor.united(keepClear);
    struct Side {
        int x;
        bool right;
    };
    const Side left{taken.left() - gap - size.width(), false};
    const Side right{taken.right() + 1 + gap, true};
    const Side sides[2] = {leftFirst ? left : right, leftFirst ? right : left};
    if (screens.isEmpty())
        return QRect(QPoint(sides[0].x, top), size);

    // On a side, a screen at the editor's middle height takes the window at its place, or a
    // detached one as near to it as the screen allows without reaching back over the editor or the
    // drawer.
    const int middle = editor.center().y();
    auto placeOn = [&](const Side &side, const QRect &area) -> std::optional<QRect> {
        if (area.top() > middle || middle > area.bottom())
            return std::nullopt;
        int x = side.x;
        if (!attached)
            x = side.right ? std::max(x, area.left()) : std::min(x, area.right() + 1 - size.width());
        if (x < area.left() || x + size.width() - 1 > area.right())
            return std::nullopt;
        return fittedInto(QRect(QPoint(x, top), size), area);
    };
    // The editor's own screen first; then an attached window may reach across screens as the editor
    // may, while a detached one takes the nearest other screen on that side.
    const QRect home = editorScreen(editor, screens);
    for (const Side &side : sides) {
        if (const std::optional<QRect> on = placeOn(side, home))
            return *on;
    }
    if (attached) {
        QRegion all;
        for (const QRect &area : screens)
            all += area;
        for (const Side &side : sides) {
            const QRect place(QPoint(side.x, top), size);
            if (QRegion(place).subtracted(all).isEmpty())
                return place;
        }
    }
    for (const Side &side : sides) {
        std::optional<QRect> nearest;
        for (const QRect &area : screens) {
            const std::optional<QRect> on = placeOn(side, area);
            if (on && (!nearest || std::abs(on->x() - side.x) < std::abs(nearest->x() - side.x)))
                nearest = on;
        }
        if (nearest)
            return *nearest;
    }
    // No room beside it: over the editor on its screen, at the side away from the drawer.
    Side side = sides[0];
    if (!keepClear.isEmpty() && (keepClear.center().x() < editor.center().x()) == !side.right)
        side = sides[1];
    return fittedInto(QRect(QPoint(side.x, top), size), home);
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
