#pragma once
// The sheets of the editor's long work (the wait sheet of a backup opened or saved, the import
// sheet): dialogs that stand on the editor window while their work runs and go only with it.
//
// Such a sheet is no modal window. The window system's close of the editor window, the Quit
// command and drops on the canvas still reach the editor while it shows, so that a quit or a close
// cancels the work and a drop waits its turn (EditorJobs); the editor's other input is kept from
// its windows meanwhile (EditorMainWindow) and its commands are disabled (the window has a sheet
// attached). The sheet has no close of its own: neither the window system's close (nor its button)
// nor the Escape key takes it away from its work.
//
// Threads: main thread only.
class QWidget;

namespace vistrel {

namespace EditorSheet {

// Makes `sheet` (a dialog whose parent is the editor window) such a sheet.
void make(QWidget *sheet);
// Whether `widget` is such a sheet.
bool is(const QWidget *widget);

} // namespace EditorSheet

} // namespace vistrel
