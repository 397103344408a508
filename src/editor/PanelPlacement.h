#pragma once
// PanelPlacement: where the editor's panels open. A panel beside the editor window stays on the
// screens; a file panel starts in the folder the file dialog remembers from its last use, else in
// the user's pictures folder.
//
// Threads: main thread only.
#include <QPoint>
#include <QRect>

class QFileDialog;

namespace vistrel {

// Where a window whose frame would be `place` (global Qt coordinates) goes: `place` when that lies
// on the screens (or there are none); otherwise moved the least needed to lie on the screen of
// `editor`, so that beside an editor near a screen's edge it is not left partly off every screen.
QPoint keptOnScreen(const QRect &place, const QRect &editor);

// Sends `dialog`, made without a folder, to the pictures folder when it fell back to the working
// directory, that is when it remembers no folder of its own; else it stays where it was left.
void startInPicturesFolder(QFileDialog &dialog);

// Shows `message` above the panel's contents, telling the user what to choose. The panel is then
// the toolkit's own, whose layout can hold it.
void showPanelMessage(QFileDialog &dialog, const QString &message);

} // namespace vistrel
