#pragma once
// Preferences: the editor's preferences window. A panel with a toolbar of six panes (General,
// Editor, Desktop, Performance, Changer, Spy), each a view of the layout "Preferences". Every
// control there names the user-defaults key it shows; a change is stored at once and, where the
// value alone is not enough, followed by its reaction:
//   preference  the editor size or the retina switch rebuild the canvas; the status item is
//               announced to the desktop application
//   startup     the desktop application's login item is added, repaired or removed
//   changer     "VistrelChangerUpdateNotification"
//   spy         the Spy pop-up's set is stored as "pssPhotoSetId"; "VistrelSpyUpdateNotification"
//   quality     "VistrelQualityUpdateNotification"
// The defaults are synchronised before every notification, so the desktop application reads the
// new values when it is told.
//
// Switching panes keeps the window's top-left corner in place; the first showing centres the
// window and fades it in. The close button fades it out (0.5 s) before it closes.
//
// Threads: main thread only.
#include "editor/documents/EditorPreferences.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QWidget;

namespace Ui {
class Preferences;
}

namespace vistrel {

class EditorViewController;
class KyWindow;
class NotificationSink;
class UserDefaults;

class Preferences : public QObject, public EditorPreferences {
    Q_OBJECT
public:
    struct Pane {
        const char *name;       // "general", ...
        const char *identifier; // toolbar item: "General", ...
        const char *label;
        const char *toolTip;
        const char *title;
    };
    static const Pane kPanes[6];

    // `canGrab` answers whether a camera can be opened; `fixLoginItem` makes the login item match
    // "startAtLogin".
    Preferences(EditorViewController &controller, NotificationSink &sink, UserDefaults &defaults,
                std::function<bool()> canGrab, std::function<void()> fixLoginItem, QWidget *parent = nullptr);
    ~Preferences() override;

    // EditorPreferences
    void show() override { showPane("general"); }
    void showSetChanger() override { showPane("changer"); }
    void showVistrelEditor() override { showPane("editor"); }
    bool visible() const override;
    void close() override;

    void showVistrel() { showPane("desktop"); }
    void showPerformance() { showPane("performance"); }
    // The camera check first: without a camera the warning shows and the user is told.
    void showSpy();
    // Switches to the pane of that name and shows the window; an unknown name leaves the window
    // empty, neither resized nor shown.
    void showPane(const std::string &name);

    QWidget *window() const;
    // The pane shown ("" for none).
    std::string currentPane() const { return current_; }
    // The control of the panes with that object name (tests).
    QWidget *control(const QString &objectName) const;

private:
    void bindControls();
    void controlChanged(QWidget *control);
    void fillSpyPhotosets();
    void post(const char *name);

    EditorViewController &controller_;
    NotificationSink &sink_;
    UserDefaults &defaults_;
    std::function<bool()> canGrab_;
    std::function<void()> fixLoginItem_;
    std::unique_ptr<KyWindow> window_;
    std::unique_ptr<QWidget> container_;
    std::unique_ptr<Ui::Preferences> ui_;
    std::string current_;
    bool filling_ = false;
};

} // namespace vistrel
