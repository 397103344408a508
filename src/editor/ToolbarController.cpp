/*
 * Builds the editor window's toolbar from the identifier list items_, which is read from the user
 * defaults at construction. Each change of the list is filtered, stored in the defaults and
 * followed by rebuild(), which empties the toolbar and lets makeItem create one entry per
 * identifier, in order. Command entries forward their action name to the perform callback. The
 * customisation menu edits a copy of items_ and passes it to setItemIdentifiers.
 */
#include "editor/ToolbarController.h"

#include "editor/EditorMainWindow.h"
#include "editor/ToolbarItems.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QSizePolicy>
#include <QToolBar>
#include <QWidget>

#include <algorithm>

namespace vistrel {

namespace {

QString text(const std::string &key, const Bundle &bundle)
{
    return QString::fromStdString(Localization::localizedString(key, ToolbarItems::kTable, bundle));
}

QIcon iconFor(const std::string &image, const Bundle &bundle)
{
    // Splits at the last dot for the bundle lookup: "ToolbarNewPhoto.tif" gives name
    // "ToolbarNewPhoto" and extension "tif"; a name without a dot is looked up with an empty
    // extension.
    const std::size_t dot = image.rfind('.');
    const std::string name = dot == std::string::npos ? image : image.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : image.substr(dot + 1);
    const std::string path = bundle.pathForResource(name, extension);
    QPixmap pixmap;
    if (path.empty() || !pixmap.load(QString::fromStdString(path)))
        return QIcon();
    return QIcon(pixmap);
}

} // namespace

ToolbarController::ToolbarController(QMainWindow &mainWindow, UserDefaults &defaults, Bundle bundle,
                                     std::function<void(std::string_view)> perform)
    : QObject(&mainWindow), mainWindow_(mainWindow), defaults_(defaults), bundle_(std::move(bundle)),
      perform_(std::move(perform))
{
    toolbar_ = new QToolBar(&mainWindow);
    toolbar_->setObjectName(ToolbarItems::kToolbarIdentifier);
    toolbar_->setWindowTitle(QStringLiteral("Toolbar"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(toolbar_, &QToolBar::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu *menu = makeCustomizationMenu(toolbar_);
        // The menu is shown without blocking, so it deletes itself once it is closed rather than
        // being deleted here.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(toolbar_->mapToGlobal(at));
    });
    mainWindow.addToolBar(Qt::TopToolBarArea, toolbar_);

    // The toolbar must exist before rebuild fills it.
    items_ = ToolbarItems::itemsFromConfiguration(defaults_.objectForKey(ToolbarItems::configurationKey()));
    rebuild();
}

ToolbarController::~ToolbarController() = default;

QAction *ToolbarController::makeItem(const std::string &identifier)
{
    if (identifier == ToolbarItems::kSeparator)
        return toolbar_->addSeparator();
    if (identifier == ToolbarItems::kSpace || identifier == ToolbarItems::kFlexibleSpace) {
        auto *space = new QWidget(toolbar_);
        // Spaces and command actions are children of the toolbar, so created_ keeps them for
        // rebuild to delete; otherwise every rebuild would leave the old ones alive.
        created_.push_back(space);
        if (identifier == ToolbarItems::kSpace)
            space->setFixedWidth(16);
        else
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return toolbar_->addWidget(space);
    }
    // An identifier with no spec gets a bare action with no icon, no text and no handler.
    const std::optional<ToolbarItemSpec> item = ToolbarItems::itemForIdentifier(identifier);
    auto *action = new QAction(toolbar_);
    created_.push_back(action);
    action->setObjectName(QString::fromStdString(identifier));
    action->setProperty("toolbarIdentifier", QString::fromStdString(identifier));
    if (item) {
        action->setIcon(iconFor(item->image, bundle_));
        action->setText(text(item->label, bundle_));
        action->setIconText(text(item->label, bundle_));
        action->setToolTip(text(item->toolTip, bundle_));
        action->setProperty(EditorMainWindow::kActionProperty, QString::fromStdString(item->action));
        const std::string target = item->action;
        // A null perform callback makes a click do nothing.
        connect(action, &QAction::triggered, this, [this, target] {
            if (perform_)
                perform_(target);
        });
    }
    if (identifier == ToolbarItems::kPhotosets) {
        // Qt flips a checkable action before it emits triggered, so the handler below restores
        // photosetsSelected_; only setPhotosetsSelected actually changes the checked state.
        action->setCheckable(true);
        action->setChecked(photosetsSelected_);
        // The drawer decides the checked state, not the click.
        connect(action, &QAction::triggered, this, [this, action] { action->setChecked(photosetsSelected_); });
    }
    toolbar_->addAction(action);
    return action;
}

void ToolbarController::rebuild()
{
    // Empties the toolbar's action list before deleting the previous spaces and actions, then
    // builds the entries in items_ order.
    toolbar_->clear();
    for (QObject *o : created_)
        delete o;
    created_.clear();
    for (const std::string &id : items_)
        makeItem(id);
}

void ToolbarController::setItemIdentifiers(const std::vector<std::string> &identifiers)
{
    // Round-tripping through the stored form filters the list: disallowed identifiers drop out and
    // a repeated command keeps only its first place, so Shuffle, Shuffle, Flash gives Shuffle,
    // Flash. An empty list stays empty rather than falling back to the defaults. The filtered
    // list, not the argument, is what gets stored.
    items_ = ToolbarItems::itemsFromConfiguration(ToolbarItems::configurationForItems(identifiers));
    defaults_.setObject(ToolbarItems::configurationKey(), ToolbarItems::configurationForItems(items_));
    rebuild();
}

QAction *ToolbarController::actionForIdentifier(std::string_view identifier) const
{
    for (QAction *a : toolbar_->actions()) {
        if (a->property("toolbarIdentifier").toString().toStdString() == identifier)
            return a;
    }
    return nullptr;
}

void ToolbarController::setPhotosetsSelected(bool selected)
{
    // The flag is kept even while the Photosets item is hidden, so a later rebuild creates that
    // item already checked.
    photosetsSelected_ = selected;
    if (QAction *a = actionForIdentifier(ToolbarItems::kPhotosets))
        a->setChecked(selected);
}

bool ToolbarController::photosetsSelected() const { return photosetsSelected_; }

QMenu *ToolbarController::makeCustomizationMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    for (const std::string &id : ToolbarItems::allowedItemIdentifiers()) {
        const std::optional<ToolbarItemSpec> item = ToolbarItems::itemForIdentifier(id);
        // Spaces and separators are allowed but have no spec, so only command items get a menu
        // entry.
        if (!item)
            continue;
        QAction *entry = menu->addAction(text(item->paletteLabel, bundle_));
        entry->setCheckable(true);
        const bool shown = std::find(items_.begin(), items_.end(), id) != items_.end();
        entry->setChecked(shown);
        // Each toggle copies items_ and applies the whole list again: showing an item appends it
        // at the end, and hiding one removes every occurrence.
        connect(entry, &QAction::toggled, this, [this, id](bool show) {
            std::vector<std::string> items = items_;
            if (show)
                items.push_back(id);
            else
                items.erase(std::remove(items.begin(), items.end(), id), items.end());
            setItemIdentifiers(items);
        });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Restore Default Items")), &QAction::triggered, this,
            [this] { setItemIdentifiers(ToolbarItems::defaultItemIdentifiers()); });
    return menu;
}

} // namespace vistrel
