/*
 * Builds the tray icon and its menu for the desktop program and keeps the menu in step with the
 * photo sets and settings. The constructor makes the fixed entries and wires each to a controller
 * call. aboutToShow, menuDescription and triggerItem fill the menu if nothing has filled it yet,
 * buildMenuItem fills it every time, and each then validates, so entries are current and enabled
 * by the controller whenever they are seen or used. buildMenuItem also makes or drops the tray
 * icon from the "statusItem" setting. describe and triggerItem walk the same menu tree by titles
 * with '&' removed.
 */
#include "desktop/QtDesktopStatusItem.h"

#include "desktop/DesktopViewController.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/SplashInfo.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreSplashWindow.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vistrel {

namespace {

QString text(const char *key)
{
    // Every title and tooltip is looked up in the "statusitem" table with its English text as key.
    return QString::fromStdString(Localization::localizedString(key, "statusitem"));
}

// Two prints lying askew on each other, in `ink` on a clear ground: the status item's icon.
// "StatusItem" is dark for light panels, "StatusItemGraphite" light for dark ones.
QIcon drawnStatusIcon(bool graphite)
{
    const QColor ink = graphite ? QColor(235, 235, 235) : QColor(40, 40, 40);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn on a 22-unit grid and scaled: at 16 px s is about 0.73, at 48 px about 2.18, and
        // the pen width scales with it.
        const qreal s = size / 22.0;
        p.scale(s, s);
        p.setPen(QPen(ink, 1.6));
        // The origin moves to the centre so both rotations turn the prints about it: the back
        // print at -14°, then the front one at -14 + 22 = 8°.
        p.translate(11, 11);
        p.rotate(-14);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(-8, -6.5, 13, 11));
        p.rotate(22);
        p.setBrush(ink);
        p.drawRect(QRectF(-4.5, -4, 12, 10));
        // The front print's inner picture, filled in the ground's contrast colour with no outline.
        p.setBrush(graphite ? QColor(40, 40, 40) : QColor(250, 250, 250));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(-3, -2.5, 9, 6));
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A set's icon in the submenu: a print for a regular set, a print with a spark for a smart one.
QIcon drawnSetIcon(bool smart)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1.2));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(1.5, 3.5, 12, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 150, 200));
    p.drawRect(QRectF(3, 5, 9, 6));
    // The spark is an eight-point star at the top right, drawn over the print's corner.
    if (smart) {
        QPainterPath star;
        star.moveTo(12.5, 0);
        star.lineTo(14, 3);
        star.lineTo(16, 4);
        star.lineTo(14, 5);
        star.lineTo(12.5, 8);
        star.lineTo(11, 5);
        star.lineTo(9, 4);
        star.lineTo(11, 3);
        star.closeSubpath();
        p.setBrush(QColor(230, 170, 30));
        p.drawPath(star);
    }
    return QIcon(pixmap);
}

QString withoutMnemonic(QString title)
{
    return title.remove(QLatin1Char('&'));
}

// Recurses into submenus; separators yield no entry, so positions in the result need not match
// menu.actions().
Value describe(QMenu &menu)
{
    ValueArray items;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator())
            continue;
        Value item = Value::dictionary({{"title", Value(withoutMnemonic(action->text()).toStdString())},
                                        {"enabled", Value(action->isEnabled())},
                                        {"checked", Value(action->isChecked())}});
        if (QMenu *sub = action->menu())
            item.set("items", describe(*sub));
        items.push_back(std::move(item));
    }
    return Value(std::move(items));
}

} // namespace

QtDesktopStatusItem::QtDesktopStatusItem(DesktopViewController &controller, UserDefaults &defaults, QObject *parent)
    : QObject(parent), controller_(controller), defaults_(defaults), menu_(std::make_unique<QMenu>())
{
    showAction_ = menu_->addAction(text("Show Photos on Desktop"));
    showAction_->setCheckable(true);
    connect(showAction_, &QAction::triggered, this, [this](bool checked) {
        // The setting is written before activate, so the controller reads the new value.
        defaults_.setBool("activateDesktop", checked);
        controller_.activate();
    });

    // Parented to the main menu, so it is deleted with it; photosetsAction_ is the entry that
    // opens it.
    photosetsMenu_ = new QMenu(text("Photosets"), menu_.get());
    photosetsAction_ = menu_->addMenu(photosetsMenu_);

    refreshAction_ = menu_->addAction(text("Refresh Smart Photoset"));
    connect(refreshAction_, &QAction::triggered, this, [this] { controller_.refillSmartPhotoSet(); });

    menu_->addSeparator();
    connect(menu_->addAction(text("Vistrel Editor...")), &QAction::triggered, this, [this] { controller_.startupEditor(); });
    connect(menu_->addAction(text("Preferences...")), &QAction::triggered, this,
            [this] { controller_.startupPreferences(); });
    connect(menu_->addAction(text("About Vistrel")), &QAction::triggered, this, [] {
        const Image picture = SplashInfo::splashImage();
        if (picture.isNull()) {
            Log::write("No splash picture to show");
            return;
        }
        KyCoreSplashWindow::splashWithClickWaitWithCoreImage(true, picture)->splash();
    });
    menu_->addSeparator();
    quitAction_ = menu_->addAction(text("Quit Vistrel"));
    connect(quitAction_, &QAction::triggered, this, [this] { controller_.terminate(); });

    // Fills once at the first opening and validates at every opening; later fills come from
    // buildMenuItem.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        fillMenuOnce();
        validate();
    });
}

QtDesktopStatusItem::~QtDesktopStatusItem()
{
    // Deleted here rather than left to QObject's child cleanup, which runs after menu_ is
    // destroyed, so the icon is gone before its context menu is.
    if (trayIcon_) {
        trayIcon_->hide();
        delete trayIcon_;
    }
}

bool QtDesktopStatusItem::hasTrayIcon() const
{
    // An icon made while no tray ran counts only once a tray appears.
    return trayIcon_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

void QtDesktopStatusItem::buildMenuItem()
{
    // s of 0 gives the dark icon, 2 none, and any other value under 2, negative ones included, the
    // graphite icon.
    const long long s = defaults_.integerForKey("statusItem");
    if (trayIcon_ && s == 2) {
        trayIcon_->hide();
        delete trayIcon_;
        trayIcon_ = nullptr;
        // shownGraphite_ has a value only while an icon is shown.
        shownGraphite_.reset();
    } else if (!trayIcon_ && s < 2) {
        // The item is made also while no tray runs: the toolkit docks it in a tray that starts
        // later (a panel that comes up after the login items).
        if (!QSystemTrayIcon::isSystemTrayAvailable() && !reportedNoTray_) {
            reportedNoTray_ = true;
            Log::write("No system tray: Vistrel shows no status item; start Vistrel again to open the editor");
        }
        trayIcon_ = new QSystemTrayIcon(this);
        trayIcon_->setContextMenu(menu_.get());
        // A left click opens the same menu as a right click.
        connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is a plain click; a right click already opens the context menu.
            if (reason == QSystemTrayIcon::Trigger)
                menu_->popup(QCursor::pos());
        });
    }

    // Runs on every build, not only the first, so a rebuild picks up changed sets and settings.
    fillMenu();
    validate();

    // Icon, tooltip and show are redone only for a new or hidden icon or when the choice switches
    // between dark and graphite; e.g. going from 1 to 3 changes nothing here.
    if (trayIcon_ && (!trayIcon_->isVisible() || shownGraphite_ != (s != 0))) {
        shownGraphite_ = s != 0;
        trayIcon_->setIcon(drawnStatusIcon(*shownGraphite_));
        trayIcon_->setToolTip(text("Click to view Vistrel options"));
        trayIcon_->show();
    }
}

void QtDesktopStatusItem::fillMenu()
{
    menuFilled_ = true;
    // Each set's name and kind from its settings alone; the entries are made again only when the
    // sets, their names or kinds changed, and the checks follow the current set (a click on the
    // current set's entry would otherwise leave it unchecked).
    std::vector<PhotoSet::Summary> sets = PhotoSet::photoSetSummaries();
    // With no current set no entry is checked.
    const std::optional<std::string> current = PhotoSet::currentPhotoSetId();
    if (!listedSets_ || sets != *listedSets_) {
        photosetsMenu_->clear();
        for (std::size_t i = 0; i < sets.size(); ++i) {
            QAction *item = photosetsMenu_->addAction(drawnSetIcon(sets[i].smart), QString::fromStdString(sets[i].name));
            item->setCheckable(true);
            // The index is captured, not the set: the entries are rebuilt whenever the list
            // changes, so entry i keeps standing for listedSets_[i].
            connect(item, &QAction::triggered, this, [this, i] { controller_.selectPhotoset(int(i)); });
        }
        listedSets_ = std::move(sets);
    }
    const QList<QAction *> items = photosetsMenu_->actions();
    // Bounded by both sizes, which match after a rebuild.
    for (qsizetype i = 0; i < items.size() && std::size_t(i) < listedSets_->size(); ++i)
        items[i]->setChecked(current == (*listedSets_)[std::size_t(i)].photoSetId);
    // The flag is atomic and read with load; the title follows it only when fillMenu runs.
    refreshAction_->setText(DesktopViewController::isUpdatingSmartSet.load() ? text("Refresh Smart Photoset... busy")
                                                                             : text("Refresh Smart Photoset"));
    showAction_->setChecked(defaults_.boolForKey("activateDesktop"));
}

void QtDesktopStatusItem::fillMenuOnce()
{
    if (!menuFilled_)
        fillMenu();
}

void QtDesktopStatusItem::validate()
{
    using Item = DesktopViewController::MenuItem;
    for (QAction *action : menu_->actions()) {
        // Each top-level entry, the Photosets entry included, is asked as Refresh, Quit or Other;
        // every set entry below as Other.
        if (!action->isSeparator())
            action->setEnabled(controller_.validateMenuItem(action == refreshAction_ ? Item::Refresh
                                                            : action == quitAction_  ? Item::Quit
                                                                                     : Item::Other));
    }
    for (QAction *action : photosetsMenu_->actions())
        action->setEnabled(controller_.validateMenuItem(Item::Other));
}

Value QtDesktopStatusItem::menuDescription()
{
    fillMenuOnce();
    validate();
    return describe(*menu_);
}

bool QtDesktopStatusItem::triggerItem(const std::string &path)
{
    fillMenuOnce();
    validate();
    QMenu *menu = menu_.get();
    QAction *found = nullptr;
    // SkipEmptyParts makes "a//b" the same as "a/b"; an empty path gives no titles, found stays
    // null and the call returns false.
    const QStringList titles = QString::fromStdString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        found = nullptr;
        // A title after one that named a plain entry has no menu to search and fails.
        if (!menu)
            return false;
        for (QAction *action : menu->actions()) {
            // The first entry with a matching title wins; titles compare with '&' removed, as in
            // describe.
            if (!action->isSeparator() && withoutMnemonic(action->text()) == titles[i]) {
                found = action;
                break;
            }
        }
        if (!found)
            return false;
        menu = found->menu();
    }
    // A submenu's own entry is never triggered, only its items.
    if (!found || !found->isEnabled() || found->menu())
        return false;
    found->trigger();
    return true;
}

} // namespace vistrel
