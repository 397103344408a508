#pragma once
// ToolbarController: the editor window's toolbar ("VistrelToolbar", icons only, regular size),
// built from ToolbarItems. Each command item is a QAction that carries the controller action it
// sends (property "vistrelAction"), so the window sends and enables it like its menu commands; the
// "Photosets" item can look selected (checked) to mirror the photo-set drawer.
//
// The user chooses the items in the toolbar's context menu (every command item can be shown or
// taken away; "Restore Default Items" goes back to the defaults); the choice is kept in the user
// defaults at once and read again when the toolbar is built.
//
// Threads: main thread only.
#include "platform/foundation/Bundle.h"

#include <QObject>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;

namespace vistrel {

class UserDefaults;

class ToolbarController : public QObject {
    Q_OBJECT
public:
    // Builds the toolbar and installs it in `mainWindow`; `perform` receives the item's action.
    ToolbarController(QMainWindow &mainWindow, UserDefaults &defaults, Bundle bundle,
                      std::function<void(std::string_view action)> perform);
    ~ToolbarController() override;

    QToolBar *toolbar() const { return toolbar_; }
    void setPhotosetsSelected(bool selected);
    bool photosetsSelected() const;

    // The items shown, in order (spaces included).
    std::vector<std::string> itemIdentifiers() const { return items_; }
    // Shows these items and keeps the choice in the user defaults.
    void setItemIdentifiers(const std::vector<std::string> &identifiers);
    // The command item's action while it is shown, else null.
    QAction *actionForIdentifier(std::string_view identifier) const;
    // The customisation menu (built anew on each call; the caller owns it).
    QMenu *makeCustomizationMenu(QWidget *parent);

private:
    void rebuild();
    QAction *makeItem(const std::string &identifier);

    QMainWindow &mainWindow_;
    UserDefaults &defaults_;
    Bundle bundle_;
    std::function<void(std::string_view)> perform_;
    QToolBar *toolbar_ = nullptr;
    std::vector<std::string> items_;
    std::vector<QObject *> created_; // the items' actions and spaces, deleted on a rebuild
    bool photosetsSelected_ = false;
};

} // namespace vistrel
