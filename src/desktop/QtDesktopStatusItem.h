#pragma once
// The desktop application's status item: a tray icon (QSystemTrayIcon: a StatusNotifierItem where
// the desktop offers one, else the XEmbed tray) with the program's menu:
//
//   Show Photos on Desktop      checked while "activateDesktop"; toggles it, then activate
//   Photosets ▸                 one item per set, in set order, the current one checked
//   Refresh Smart Photoset      "Refresh Smart Photoset... busy" while a refill runs
//   ─────
//   Vistrel Editor…   Preferences…   About Vistrel
//   ─────
//   Quit Vistrel                the program's quit path (fade out, then end)
//
// "statusItem" (editor's domain) chooses the icon: 0 "StatusItem" (for light panels), 1 or more
// "StatusItemGraphite" (for dark panels), 2 none. Without a tray there is no icon and one log line;
// the menu is still built (the test interface reads it) and starting the program again reaches
// the editor. Validation (DesktopViewController::validateMenuItem) runs each time the menu is
// about to show and whenever it is rebuilt. The menu is filled from its first showing or reading
// on, also before the controller first builds it (once the desktop has faded in). The "Photosets"
// entries come from each set's name and kind (PhotoSet::photoSetSummaries: no set's photos are
// read) and are made again only when the sets, their names or kinds change; a rebuild with none
// of these changed costs a look at the settings files' stamps.
//
// Threads: main thread only.
#include "desktop/DesktopStatusItem.h"
#include "library/PhotoSet.h"
#include "platform/foundation/Value.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vistrel {

class DesktopViewController;
class UserDefaults;

class QtDesktopStatusItem : public QObject, public DesktopStatusItem {
    Q_OBJECT
public:
    // `controller` and `defaults` must outlive the item.
    QtDesktopStatusItem(DesktopViewController &controller, UserDefaults &defaults, QObject *parent = nullptr);
    ~QtDesktopStatusItem() override;

    void buildMenuItem() override;

    // Whether the item is made and a tray runs to show it (one that starts later takes it in).
    bool hasTrayIcon() const;
    QMenu *statusMenu() const { return menu_.get(); }
    // The menu as validated now: an array of dictionaries in menu order with "title", "enabled",
    // "checked" and, for a submenu, "items" holding its entries the same way (separators left out).
    Value menuDescription();
    // Triggers the item at the "/"-separated path of titles, as a click would; false when there is
    // no such item or it is disabled.
    bool triggerItem(const std::string &path);

private:
    void validate();
    // The entries that follow the store and the settings brought up to date: the "Photosets"
    // submenu (made again only when the sets changed), the refresh item's title and the show
    // item's check.
    void fillMenu();
    // The same when nothing has filled them yet.
    void fillMenuOnce();

    DesktopViewController &controller_;
    UserDefaults &defaults_;
    std::unique_ptr<QMenu> menu_;
    QMenu *photosetsMenu_ = nullptr;
    QAction *showAction_ = nullptr;
    QAction *photosetsAction_ = nullptr;
    QAction *refreshAction_ = nullptr;
    QAction *quitAction_ = nullptr;
    QSystemTrayIcon *trayIcon_ = nullptr;
    bool reportedNoTray_ = false;
    bool menuFilled_ = false;
    // The sets the "Photosets" submenu lists, once it lists any.
    std::optional<std::vector<PhotoSet::Summary>> listedSets_;
    // The icon shown (dark panels: graphite), while the item is shown.
    std::optional<bool> shownGraphite_;
};

} // namespace vistrel
