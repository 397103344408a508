#pragma once
// The editor's alert: a warning with a title and a detail, shown over `parent` as a window-modal
// sheet that does not wait (the call returns at once), and written to the log as one line.
//
// Threads: main thread only.
#include <QString>

#include <string>

class QWidget;

namespace vistrel {

void showEditorAlert(QWidget *parent, const QString &title, const std::string &detail);

} // namespace vistrel
