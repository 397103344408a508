/*
 * The preferences window. The panes come from one form built into a hidden container, and the
 * window shows one at a time, chosen from a toolbar. Each control with a "defaultsKey" property is
 * bound to the user defaults, and its "handler" property picks what follows a change: the defaults
 * are synchronized, the controller is told, or a suite notification is posted. filling_ blocks
 * writes back to the defaults while the code sets controls itself. The first close fades the
 * window out, and hidden_ tells the controller once the window is put away.
 */
#include "editor/documents/Preferences.h"

#include "editor/canvas/EditorViewController.h"
#include "editor/canvas/NotificationSink.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "library/SuiteNotifications.h"
#include "library/UpdateController.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertBox.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyWindow.h"

#include "ui_Preferences.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHideEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace vistrel {

namespace {

// Looks `text` up in the "preferences" strings table.
QString preferencesText(const char *text) { return QString::fromStdString(Localization::localizedString(text, "preferences")); }

// The preferences panel: its close button fades it out before it closes.
class PreferencesWindow : public KyWindow {
public:
    // A fixed 480×300 titled, closable, buffered frame, made a tool window and a panel.
    PreferencesWindow(QWidget *parent)
        : KyWindow(KyRect(0, 0, 480, 300), TitledWindowMask | ClosableWindowMask, BackingStore::Buffered, false, parent)
    {
        setWindowFlag(Qt::Tool, true);
        setIsPanel(true);
    }

protected:
    // Unless closing_ is set, the close is refused and a half-second fade-out starts instead.
    // Preferences::close and the destructor set closing_ so that their close goes straight
    // through.
    void closeEvent(QCloseEvent *event) override
    {
        if (closing_) {
            event->accept();
            return;
        }
        event->ignore();
        fadeOutDelegateSelector(0.5f);
    }
    // Only hides made by the application are reported, not spontaneous ones from the window
    // system.
    void hideEvent(QHideEvent *event) override
    {
        KyWindow::hideEvent(event);
        if (!event->spontaneous() && hidden_)
            hidden_();
    }

public:
    bool closing_ = false;
    std::function<void()> hidden_; // the window was put away (closed, faded out)
};

// Picks a standard style icon for each pane name. Any other name, "spy" included, gets
// SP_DialogYesButton.
QStyle::StandardPixmap iconFor(const std::string &name)
{
    if (name == "general")
        return QStyle::SP_FileDialogDetailedView;
    if (name == "editor")
        return QStyle::SP_DesktopIcon;
    if (name == "desktop")
        return QStyle::SP_ComputerIcon;
    if (name == "performance")
        return QStyle::SP_MediaSeekForward;
    if (name == "changer")
        return QStyle::SP_BrowserReload;
    return QStyle::SP_DialogYesButton;
}

// Reads the box's "values" property, a comma-separated list such as "10,30,60" giving {10, 30,
// 60}. Empty parts are skipped and a part that is not a number reads as 0. An empty list means the
// item index itself is what gets stored.
std::vector<long long> storedValues(const QComboBox *box)
{
    std::vector<long long> values;
    for (const QString &v : box->property("values").toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(v.toLongLong());
    return values;
}

} // namespace

// The panes in toolbar order, each with its name, toolbar action identifier, label, tooltip and
// window title.
const Preferences::Pane Preferences::kPanes[6] = {
    {"general", "General", "General", "Here you can edit the general preferences", "Vistrel - General Preferences"},
    {"editor", "VistrelEditor", "Editor", "Here you can edit the Editor preferences", "Vistrel - Editor Preferences"},
    {"desktop", "Vistrel", "Desktop", "Here you can edit the Desktop preferences", "Vistrel - Desktop Preferences"},
    {"performance", "Performance", "Performance", "Here you can edit performance preferences",
     "Vistrel - Performance Preferences"},
    {"changer", "SetChanger", "Changer", "Here you can edit the Photoset Changer settings",
     "Vistrel - Photoset Changer Preferences"},
    {"spy", "Spy", "Spy", "Here you can edit the Vistrel Spy settings", "Vistrel - Spy Preferences"},
};

Preferences::Preferences(EditorViewController &controller, NotificationSink &sink, UserDefaults &defaults,
                         std::function<bool()> canGrab, std::function<void()> fixLoginItem, QWidget *parent)
    : controller_(controller), sink_(sink), defaults_(defaults), canGrab_(std::move(canGrab)),
      fixLoginItem_(std::move(fixLoginItem)), window_(std::make_unique<PreferencesWindow>(parent)),
      container_(std::make_unique<QWidget>()), ui_(std::make_unique<Ui::Preferences>())
{
    // The panes stay in container_ while they are not shown, so showPane can move them in and out
    // of the window.
    ui_->setupUi(container_.get());
    // Told once the window is gone, after the turn of the event loop that put it away.
    static_cast<PreferencesWindow *>(window_.get())->hidden_ = [this] {
        // Deferred one turn of the event loop. With `this` as context, the call is dropped if the
        // Preferences is destroyed first.
        QTimer::singleShot(0, this, [this] { controller_.preferencesClosed(); });
    };
    // Hiding the other applications has no counterpart on this system: the setting is not offered.
    ui_->hideAllWhenStartingEditor->hide();
    window_->setObjectName(QStringLiteral("preferencesPanel"));

    auto *toolbar = new QToolBar(QStringLiteral("PreferencesToolbar"), window_.get());
    toolbar->setObjectName(QStringLiteral("PreferencesToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto *group = new QActionGroup(toolbar);
    // A 16-pixel spacer sets the changer pane apart from the panes before it.
    for (const Pane &pane : kPanes) {
        if (std::string(pane.name) == "changer") {
            auto *space = new QWidget(toolbar);
            space->setFixedWidth(16);
            toolbar->addWidget(space);
        }
        QAction *item = toolbar->addAction(window_->style()->standardIcon(iconFor(pane.name)), preferencesText(pane.label));
        item->setObjectName(QString::fromLatin1(pane.identifier));
        item->setToolTip(preferencesText(pane.toolTip));
        item->setCheckable(true);
        group->addAction(item);
        const std::string name = pane.name;
        // The name is captured by value. "spy" goes through showSpy so the camera check runs
        // before the pane opens.
        connect(item, &QAction::triggered, this, [this, name] {
            if (name == "spy")
                showSpy();
            else
                showPane(name);
        });
    }
    window_->addToolBar(Qt::TopToolBarArea, toolbar);
    // Runs before the update check below, which sets filling_ itself so that unchecking the box
    // leaves the stored choice as it is.
    bindControls();
    // Without an update host no check can work: the choice is shown off and cannot be made, and
    // the stored choice is kept for when a host is set.
    if (!UpdateController::isAvailable()) {
        filling_ = true;
        ui_->autoUpdateCheck->setChecked(false);
        filling_ = false;
        ui_->autoUpdateCheck->setEnabled(false);
        ui_->autoUpdateCheck->setToolTip(QString::fromStdString(UpdateController::unavailableExplanation()));
    }
}

Preferences::~Preferences()
{
    // Lets a close during destruction go straight through rather than starting a fade.
    if (auto *w = static_cast<PreferencesWindow *>(window_.get()))
        w->closing_ = true;
}

QWidget *Preferences::window() const { return window_.get(); }

QWidget *Preferences::control(const QString &objectName) const
{
    // Looks in the container first, where the panes not on screen live, then in the window
    // (toolbar actions, the current pane).
    if (QWidget *inPane = container_->findChild<QWidget *>(objectName))
        return inPane;
    return window_->findChild<QWidget *>(objectName);
}

bool Preferences::visible() const { return window_ && window_->isVisible(); }

void Preferences::close()
{
    // closing_ is set only around this one close, so a later close by the user fades out again.
    if (!visible())
        return;
    static_cast<PreferencesWindow *>(window_.get())->closing_ = true;
    window_->close();
    static_cast<PreferencesWindow *>(window_.get())->closing_ = false;
}

void Preferences::bindControls()
{
    filling_ = true;
    // Check boxes are bound only when they have a key. Combo boxes are always connected, so their
    // handler runs even without a key.
    for (QWidget *control : container_->findChildren<QWidget *>()) {
        const std::string key = control->property("defaultsKey").toString().toStdString();
        if (auto *check = qobject_cast<QCheckBox *>(control); check && !key.empty()) {
            check->setChecked(defaults_.boolForKey(key));
            connect(check, &QCheckBox::toggled, this, [this, check, key](bool on) {
                if (filling_)
                    return;
                defaults_.setBool(key, on);
                controlChanged(check);
            });
        } else if (auto *box = qobject_cast<QComboBox *>(control)) {
            const std::vector<long long> values = storedValues(box);
            if (!key.empty()) {
                const long long stored = defaults_.integerForKey(key);
                // Without a values list, the stored integer is the index. With one, it is the
                // stored value's position: with {10, 30, 60}, a stored 30 gives index 1. A stored
                // 45 gives 3, which is out of range, so the box falls back to index 0.
                int index = int(stored);
                if (!values.empty())
                    index = int(std::find(values.begin(), values.end(), stored) - values.begin());
                box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0);
            }
            // activated fires only on a choice by the user, not on setCurrentIndex, so the filling
            // here never writes back. The box stores the chosen index, or the value at that index
            // when there is a list.
            connect(box, &QComboBox::activated, this, [this, box, key, values](int index) {
                if (filling_)
                    return;
                if (!key.empty())
                    defaults_.setInteger(key, values.empty() ? index : values.at(std::size_t(index)));
                controlChanged(box);
            });
        }
    }
    filling_ = false;
}

// Synchronizes before posting, so listeners that read the defaults see the change.
void Preferences::post(const char *name)
{
    defaults_.synchronize();
    sink_.post(name, Value());
}

void Preferences::controlChanged(QWidget *control)
{
    // The handler names a group of controls. An unknown or missing handler only synchronizes.
    const QString handler = control->property("handler").toString();
    if (handler == QLatin1String("preference")) {
        defaults_.synchronize();
        if (control == ui_->editorSize || control == ui_->retinaButton)
            controller_.desktopSizeReset();
        else if (control == ui_->statusItem)
            controller_.statusItemUpdated();
    } else if (handler == QLatin1String("startup")) {
        defaults_.synchronize();
        if (fixLoginItem_)
            fixLoginItem_();
    } else if (handler == QLatin1String("changer")) {
        post(SuiteNotifications::kChangerUpdate);
    } else if (handler == QLatin1String("spy")) {
        if (control == ui_->spyPhotoset) {
            // Stores the chosen set's id, kept as the item's data. currentData is invalid when the
            // box is empty, and then nothing is stored.
            const QVariant id = ui_->spyPhotoset->currentData();
            if (id.isValid())
                defaults_.setObject("pssPhotoSetId", Value(id.toString().toStdString()));
        }
        post(SuiteNotifications::kSpyUpdate);
    } else if (handler == QLatin1String("quality")) {
        post(SuiteNotifications::kQualityUpdate);
    } else {
        defaults_.synchronize();
    }
}

void Preferences::fillSpyPhotosets()
{
    QComboBox *popup = ui_->spyPhotoset;
    // filling_ keeps the clearing and refilling from being taken as choices by the user.
    filling_ = true;
    popup->clear();
    const std::string displaySet = KyMultiMonitor::displaySetString();
    // Lists only the sets that exist for the present display set and are not smart.
    for (const std::string &id : PhotoSet::photoSetIds()) {
        const std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(id, displaySet);
        if (!set || set->smart())
            continue;
        popup->addItem(QString::fromStdString(set->name()), QString::fromStdString(id));
    }
    // Selects the stored set by its name. A name not in the box gives findText -1, which leaves
    // nothing selected. With duplicate names the first one wins.
    if (const std::optional<std::string> chosen = defaults_.stringForKey("pssPhotoSetId")) {
        const std::shared_ptr<PhotoSet> set =
            StoreFiles::isValidPhotoSetId(*chosen) ? PhotoSet::photoSetWithIdAndDisplaySet(*chosen, displaySet) : nullptr;
        if (set && !set->name().empty())
            popup->setCurrentIndex(popup->findText(QString::fromStdString(set->name())));
    }
    filling_ = false;
}

void Preferences::showSpy()
{
    // A missing canGrab_ counts as no camera.
    const bool camera = canGrab_ && canGrab_();
    ui_->noCameraWarning->setVisible(!camera);
    if (!camera) {
        // The alert is non-modal and deletes itself when closed. The spy pane is still shown
        // behind it.
        auto *box = new AlertBox(QMessageBox::Warning, preferencesText("Vistrel can't find a camera"),
                                    preferencesText("Vistrel can't find a camera"), QMessageBox::Ok, window_.get());
        box->setInformativeText(
            preferencesText("Vistrel Spy requires a camera, but couldn't find one. This can be because you don't have a camera "
               "connected, or that it's current used by an other application."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    showPane("spy");
}

void Preferences::showPane(const std::string &name)
{
    // Takes the last pane with this name. An unknown name leaves pane null, and the window then
    // shows only the empty placeholder.
    const Pane *pane = nullptr;
    for (const Pane &p : kPanes)
        if (name == p.name)
            pane = &p;
    QWidget *view = nullptr;
    if (pane) {
        window_->setWindowTitle(preferencesText(pane->title));
        if (name == "spy")
            fillSpyPhotosets();
        view = container_->findChild<QWidget *>(name == "general"       ? "generalPreferencesPanel"
                                                : name == "editor"      ? "vistrelEditorPreferencesPanel"
                                                : name == "desktop"     ? "vistrelPreferencesPanel"
                                                : name == "performance" ? "performancePreferencesPanel"
                                                : name == "changer"     ? "changerPreferencesPanel"
                                                                        : "spyPreferencesPanel");
        if (QAction *item = window_->findChild<QAction *>(QString::fromLatin1(pane->identifier)))
            item->setChecked(true);
    }
    // The pane leaves the window (the container keeps it); an empty view stands in.
    if (QWidget *old = window_->takeCentralWidget(); old && old->objectName() != QLatin1String("emptyPane"))
        old->setParent(container_.get());
    else
        delete old;
    // The placeholder fills the window when no view is found, and it is replaced just below when
    // one is.
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyPane"));
    empty->setFixedSize(10, 10);
    window_->setCentralWidget(empty);
    if (!view)
        return;
    current_ = name;

    // The position is saved before resizing, so a window already on screen stays where it was.
    const QPoint topLeft = window_->pos();
    delete window_->takeCentralWidget();
    window_->setCentralWidget(view);
    if (view->layout())
        view->layout()->setContentsMargins(16, 10, 16, 16);
    view->show();
    window_->adjustSize();
    // Shrinks or grows the window to fit the new pane.
    window_->resize(window_->sizeHint());
    if (!window_->isVisible()) {
        // On first showing, the window is centred on its screen's available area (or the primary
        // screen's) and fades in.
        const QRect screen = (window_->screen() ? window_->screen() : QGuiApplication::primaryScreen())->availableGeometry();
        window_->move(screen.center() - QPoint(window_->width() / 2, window_->height() / 2));
        window_->fadeInDelegateSelector(0.5f);
    } else {
        // Already visible: the window keeps its place and is brought to the front.
        window_->move(topLeft);
        window_->raise();
        window_->activateWindow();
    }
}

} // namespace vistrel
