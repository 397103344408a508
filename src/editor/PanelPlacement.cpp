#include "editor/PanelPlacement.h"

#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>

#include <algorithm>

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

void startInPicturesFolder(QFileDialog &dialog)
{
    // Without a folder of its own the dialog opens in the working directory, which means nothing
    // to the user.
    if (QDir(dialog.directory()).canonicalPath() != QDir::current().canonicalPath())
        return;
    const QString pictures = QString::fromStdString(Paths::picturesFolder());
    dialog.setDirectory(QDir(pictures).exists() ? pictures : QDir::homePath());
}

} // namespace vistrel
