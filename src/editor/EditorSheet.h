#pragma once
// The sheets of the editor's long work (the wait sheet of a backup opened or saved or a wallpaper
// exported, the import sheet): panels that stand inside the editor window, at the top of it and
// centred across it, while their work runs and go only with it.
//
// Such a sheet is a part of the editor window, not a window of its own: it has no frame and no
// window buttons (minimise, maximise, close), moves and is minimised with the window, and stays
// centred when the window changes size. It is not modal: the window system's close of the editor
// window, the Quit command and drops on the canvas still reach the editor while it shows, so that
// a quit or a close cancels the work and a drop waits its turn (EditorJobs); the editor's other
// input is kept from its windows meanwhile (EditorMainWindow) and its commands are disabled (the
// window has a sheet attached). Nothing but its work takes it away: neither a close nor the Escape
// key.
//
// Threads: main thread only.
class QWidget;

namespace vistrel {

namespace EditorSheet {

// Makes `sheet` (a dialog whose parent is the editor window, or a widget in it) such a sheet of
// that window.
void make(QWidget *sheet);
// Shows the sheet (again): one that was going (end) stays.
void show(QWidget *sheet);
// The sheet's work has ended: it goes, and is deleted when `destroy`. A sheet whose bar is full is
// painted so at once and stays that long before it goes, so that the bar is seen at its end;
// meanwhile it holds no input and attaches nothing to the window.
void end(QWidget *sheet, bool destroy);
constexpr int kFullBarMs = 300;
// Whether `widget` is such a sheet (and not going).
bool is(const QWidget *widget);
// Whether `widget` is such a sheet or inside one.
bool within(const QWidget *widget);
// The sheet shown on `window` (also while the window itself is not shown), if any.
QWidget *shownOn(const QWidget *window);

} // namespace EditorSheet

} // namespace vistrel
