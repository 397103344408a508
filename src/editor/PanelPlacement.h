#pragma once
// PanelPlacement: where the editor's panels open. A panel lies wholly on one screen, beside the
// editor window without covering its drawer the first time, and where the user left it while that
// screen exists; a file panel starts in the folder the file dialog remembers from its last use, else in
// the user's pictures folder.
//
// Threads: main thread only.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QFileDialog;

namespace vistrel {

// The screens' available areas (without panels and docks), in global Qt coordinates.
QList<QRect> screenAreas();

// The frame `place` brought wholly onto the screen among `screens` that shows the most of it,
// moved the least needed and cut to that screen's size; nullopt when no screen shows any of it
// (the screen it lay on is gone).
std::optional<QRect> ontoItsScreen(const QRect &place, const QList<QRect> &screens);

// Where a window whose frame would be `place` (global Qt coordinates) goes: onto the screen that
// shows the most of it (ontoItsScreen); when none does, onto the screen of `editor`. Without
// screens, `place` as it is.
QRect keptOnScreen(const QRect &place, const QRect &editor, const QList<QRect> &screens);
QPoint keptOnScreen(const QRect &place, const QRect &editor);

// Where a window of frame `size` goes beside the window `editor` (global Qt coordinates), `gap`
// apart, its top at `top` as far as its screen allows. `keepClear` is a window attached to the
// editor (its drawer; empty when there is none): the window is put beyond it, never over it. The
// sides are tried in order (left first when `leftFirst`), wholly on the editor's screen first.
// Then a window `attached` to the editor (kept against it) may lie across screens as long as the
// screens show all of it; any other goes wholly on another screen at the editor's height, as near
// to the editor as that screen allows. With room nowhere, the window goes on the editor's screen
// against the side away from `keepClear`. A frame taller than its screen is cut to the screen's
// height.
QRect besideWindow(const QRect &editor, const QSize &size, int top, int gap, bool leftFirst,
                   const QList<QRect> &screens, const QRect &keepClear = QRect(), bool attached = false);

// Sends `dialog`, made without a folder, to the pictures folder when it fell back to the working
// directory, that is when it remembers no folder of its own; else it stays where it was left.
void startInPicturesFolder(QFileDialog &dialog);

// Shows `message` above the panel's contents, telling the user what to choose. The panel is then
// the toolkit's own, whose layout can hold it.
void showPanelMessage(QFileDialog &dialog, const QString &message);

} // namespace vistrel
