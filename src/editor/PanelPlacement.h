#pragma once
// PanelPlacement: where the editor's panels open. A panel beside the editor window stays on the
// screens; a file panel starts in the folder the file dialog remembers from its last use, else in
// the user's pictures folder.
//
// Threads: main thread only.
#include <QPoint>
#include <QRect>
#include <QSize>

class QFileDialog;

namespace vistrel {

// Where a window whose frame would be `place` (global Qt coordinates) goes: `place` when that lies
// on the screens (or there are none); otherwise moved the least needed to lie on the screen of
// `editor`, so that beside an editor near a screen's edge it is not left partly off every screen.
QPoint keptOnScreen(const QRect &place, const QRect &editor);

// Where a window of `size` goes beside the window `editor` (global Qt coordinates), `gap` apart,
// its top at `top`: on the first side (left when `leftFirst`) when it lies on the screens there,
// else on the other side when it does there, else on the first side kept on the editor's screen.
QPoint besideWindow(const QRect &editor, const QSize &size, int top, int gap, bool leftFirst);

// Sends `dialog`, made without a folder, to the pictures folder when it fell back to the working
// directory, that is when it remembers no folder of its own; else it stays where it was left.
void startInPicturesFolder(QFileDialog &dialog);

// Shows `message` above the panel's contents, telling the user what to choose. The panel is then
// the toolkit's own, whose layout can hold it.
void showPanelMessage(QFileDialog &dialog, const QString &message);

} // namespace vistrel
