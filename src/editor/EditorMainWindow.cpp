/*
 * Implements the editor's main window: a menu-driven frame whose canvas container holds the
 * surface view, a frameless drawer panel kept beside it, and an optional toolbar. Menu actions
 * carry an action name in kActionProperty; triggering one sends that name to handlers.perform, and
 * their enabled state comes from handlers.validate. Validation runs again at most once per
 * main-loop pass after input, clipboard changes, modality changes or canvas paints. An
 * application-wide event filter swallows input to this window and the windows standing on it while
 * a work sheet is shown, and intercepts drags over the canvas during long work. Frames exchanged
 * with callers are KyRects whose y is measured upward from the primary screen's bottom, converted
 * to and from Qt's top-left geometry.
 */
#include "editor/EditorMainWindow.h"

#include "editor/EditorAlert.h"
#include "editor/EditorSheet.h"
#include "editor/PanelPlacement.h"
#include "editor/ToolbarController.h"
#include "library/UpdateController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurfaceView.h"

#include "ui_MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {

// This is the drawer's minimum width in pixels; placeDrawer makes the drawer wider only when its
// content's size hint asks for more.
constexpr int kDrawerWidth = 220;

// This is the reference for flipping Qt's downward y into upward KyRect y. With no primary screen
// it yields an empty rect, and the flips in contentFrame and drawerFrame then measure from y = 0.
QRect primaryGeometry()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

} // namespace

// canvasView and toolbar stay null until installCanvas and createToolbar run. validationQueued
// folds many validation requests into one timer, and screenWatched makes showEvent connect
// screenChanged only once.
struct EditorMainWindow::Private {
    Ui_MainMenu ui;
    Handlers handlers;
    KyCoreSurfaceView *canvasView = nullptr;
    QVBoxLayout *canvasLayout = nullptr;
    QWidget *drawer = nullptr;
    QVBoxLayout *drawerLayout = nullptr;
    ToolbarController *toolbar = nullptr;
    bool validationQueued = false;
    bool screenWatched = false;
};

EditorMainWindow::EditorMainWindow(QWidget *parent)
    : KyWindow(KyRect(0, 0, 640, 400), TitledWindowMask | ClosableWindowMask | MiniaturizableWindowMask,
               BackingStore::Buffered, false, parent),
      d(std::make_unique<Private>())
{
    d->ui.setupUi(this);
    // This layout keeps the canvas view filling the container with no margins; installCanvas swaps
    // views inside it.
    d->canvasLayout = new QVBoxLayout(d->ui.canvasContainer);
    d->canvasLayout->setContentsMargins(0, 0, 0, 0);
    d->canvasLayout->setSpacing(0);

    // The drawer: a frameless panel against the window's right edge that follows the window.
    d->drawer = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint);
    d->drawer->setObjectName(QStringLiteral("photoSetDrawer"));
    d->drawer->setWindowTitle(QStringLiteral("Photosets"));
    d->drawerLayout = new QVBoxLayout(d->drawer);
    d->drawerLayout->setContentsMargins(0, 0, 0, 0);
    d->drawer->hide();

    // Without an update host the update check is disabled (by the controller's rule); its item says
    // why.
    if (!UpdateController::isAvailable()) {
        d->ui.actionCheckForUpdates->setToolTip(QString::fromStdString(UpdateController::unavailableExplanation()));
        d->ui.menuVistrel->setToolTipsVisible(true);
    }

    // A clipboard change can turn paste: on or off, so it asks for revalidation even when no input
    // event arrives.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, [this] { queueValidation(); });
    // The filter is installed on the whole application rather than the window, so eventFilter sees
    // events for every widget, including the drawer, panels and sheets.
    qApp->installEventFilter(this);
    connectActions();
}

EditorMainWindow::~EditorMainWindow() = default;

void EditorMainWindow::setHandlers(Handlers handlers) { d->handlers = std::move(handlers); }

void EditorMainWindow::connectActions()
{
    // Each action's name is read once here, so actions created after construction are not
    // connected; an empty name leaves the action unconnected.
    for (QAction *action : findChildren<QAction *>()) {
        const QString target = action->property(kActionProperty).toString();
        if (target.isEmpty())
            continue;
        // Handlers are looked up at trigger time, so setHandlers may be called after construction
        // and an unset handler makes the action do nothing.
        connect(action, &QAction::triggered, this, [this, target] {
            if (d->handlers.perform)
                d->handlers.perform(target.toStdString());
        });
    }
    connect(d->ui.actionQuit, &QAction::triggered, this, [this] {
        if (d->handlers.quit)
            d->handlers.quit();
    });
    // Quit's key acts whichever of the editor's windows is active, a sheet of long work included.
    d->ui.actionQuit->setShortcutContext(Qt::ApplicationShortcut);
    // Close goes through close(), so closeEvent and handlers.close decide what closing does.
    connect(d->ui.actionClose, &QAction::triggered, this, [this] { close(); });
    // Menus revalidate just before opening, so their items reflect the state at that moment even
    // if a queued validation has not run yet.
    for (QMenu *menu : findChildren<QMenu *>())
        connect(menu, &QMenu::aboutToShow, this, [this] { validateActions(); });
}

// Does nothing until handlers.validate is set; actions without a name keep whatever enabled state
// they had.
void EditorMainWindow::validateActions()
{
    if (!d->handlers.validate)
        return;
    for (QAction *action : findChildren<QAction *>()) {
        const QString target = action->property(kActionProperty).toString();
        if (!target.isEmpty())
            action->setEnabled(d->handlers.validate(target.toStdString()));
    }
}

// With three key presses in one pass, the first sets validationQueued and the next two return
// early, so validateActions runs once on the next loop iteration. A hidden window queues nothing,
// and showEvent validates when it appears.
void EditorMainWindow::queueValidation()
{
    if (d->validationQueued || !isVisible())
        return;
    // Once the event that asked for it has done its work (the command it ran, the selection it
    // changed), however many events asked in between.
    d->validationQueued = true;
    QTimer::singleShot(0, this, [this] {
        d->validationQueued = false;
        if (isVisible())
            validateActions();
    });
}

// Swallows keys, mouse, wheel and context-menu events aimed at this window or any window standing
// on it, but only while a work sheet is shown. Menus, the menu bar and the sheet itself still get
// input.
bool EditorMainWindow::heldBySheet(QObject *watched, QEvent *event) const
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || qobject_cast<QMenu *>(widget) || qobject_cast<QMenuBar *>(widget))
        return false;
    // The editor window and the windows that stand on it (the drawer, the panels), not a sheet.
    if (EditorSheet::within(widget))
        return false;
    // Climbs from the widget's top-level window through each parent's top-level window, so a panel
    // parented to the drawer still counts as standing on this window.
    for (const QWidget *w = widget->window(); w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (w == this)
            return hasWorkSheet();
    }
    return false;
}

// This applies only to the current canvas while handlers.longWork reports true. A rejected drag is
// ignored but still consumed, so the canvas never sees it; an accepted one is forced to a copy
// and, on drop, handed to dropWhenFree.
bool EditorMainWindow::takeWaitingDrag(QObject *watched, QEvent *event)
{
    if (!d->canvasView || watched != d->canvasView || !d->handlers.longWork || !d->handlers.longWork())
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QPointF at = drop->position();
        // The drop point is flipped to a bottom-left origin: a drop at y = 10 in a 400-high canvas
        // becomes y = 390.
        const KyCoreDrag drag =
            KyCoreDrag::fromMimeData(*drop->mimeData(), drop->possibleActions() & Qt::CopyAction,
                                     KyPoint(float(at.x()), float(d->canvasView->height() - at.y())));
        if (!d->handlers.acceptsWaitingDrag || !d->handlers.acceptsWaitingDrag(drag)) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (event->type() == QEvent::Drop && d->handlers.dropWhenFree)
            d->handlers.dropWhenFree(drag);
        return true;
    }
    // The leave is consumed too, so the canvas does not receive a leave for an enter it never saw.
    case QEvent::DragLeave:
        return true;
    default:
        return false;
    }
}

// Commands follow the events that change them, with no timer: what the user does (each key and
// mouse button, a drop, a change of the clipboard), a sheet or other modal window that starts or
// ends, and a change of what the canvas shows (a photo added, removed or selected, a snapshot
// taken, a set opened), which repaints it.
bool EditorMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Held or taken events stop here without revalidation; everything else may queue one and then
    // reaches KyWindow's filter.
    if (heldBySheet(watched, event) || takeWaitingDrag(watched, event))
        return true;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Drop:
        queueValidation();
        break;
    // Only blocking of this window counts: a sheet or modal window starting or ending over it can
    // turn every command off or back on.
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
        if (watched == this)
            queueValidation();
        break;
    // A canvas paint stands for a change in what it shows; however often it paints, at most one
    // validation is queued per pass.
    case QEvent::Paint:
        if (d->canvasView && watched == d->canvasView)
            queueValidation();
        break;
    default:
        break;
    }
    return KyWindow::eventFilter(watched, event);
}

// This is a linear search over all actions by name; it returns the first match, or null when no
// action carries that name.
QAction *EditorMainWindow::actionFor(std::string_view action) const
{
    const QString wanted = QString::fromUtf8(action.data(), qsizetype(action.size()));
    for (QAction *a : findChildren<QAction *>()) {
        if (a->property(kActionProperty).toString() == wanted)
            return a;
    }
    return nullptr;
}

// The previous drawer widgets are deleted, not just removed, and null leaves the drawer empty. The
// added content is reparented to the drawer through its layout.
void EditorMainWindow::setDrawerContent(QWidget *content)
{
    while (QLayoutItem *item = d->drawerLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content)
        d->drawerLayout->addWidget(content);
}

QWidget *EditorMainWindow::drawer() const { return d->drawer; }

KyCoreSurfaceView *EditorMainWindow::canvasView() const { return d->canvasView; }

ToolbarController *EditorMainWindow::toolbarController() const { return d->toolbar; }

// ── EditorWindow ────────────────────────────────────────────────────────────────────────────────

bool EditorMainWindow::isVisible() const { return QWidget::isVisible(); }

// True for a work sheet, or for any visible window-modal top-level whose parent lies within this
// window.
bool EditorMainWindow::hasAttachedSheet() const
{
    if (hasWorkSheet())
        return true;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowModality() == Qt::WindowModal && w->parentWidget() &&
            w->parentWidget()->window() == this)
            return true;
    }
    return false;
}

bool EditorMainWindow::hasWorkSheet() const { return EditorSheet::shownOn(this) != nullptr; }

double EditorMainWindow::backingScaleFactor() const { return devicePixelRatioF(); }

// With a 1080-high primary screen at y 0, a 400-high container whose top sits at screen y 100 gets
// y = 1080 − (100 + 400) = 580.
KyRect EditorMainWindow::contentFrame() const
{
    const QWidget *content = d->ui.canvasContainer;
    const QPoint topLeft = geometry().topLeft() + content->mapTo(this, QPoint(0, 0));
    const QRect primary = primaryGeometry();
    const float y = float(primary.y() + primary.height() - (topLeft.y() + content->height()));
    return KyRect(float(topLeft.x()), y, float(content->width()), float(content->height()));
}

// The container is fixed to the rounded frame size, and activate runs first so that adjustSize
// sees that size when it grows the window. The window is then shifted by the container's offset
// inside it so the container lands on the frame, and the drawer follows.
void EditorMainWindow::setContentFrame(const KyRect &frame)
{
    const QSize size(int(std::lround(frame.width())), int(std::lround(frame.height())));
    d->ui.canvasContainer->setFixedSize(size);
    if (QLayout *l = layout())
        l->activate();
    adjustSize();
    // Move the window so that its content lands on the frame.
    const QRect target = KyWindow::qtRectFromScreenRect(frame);
    const QPoint offset = d->ui.canvasContainer->mapTo(this, QPoint(0, 0));
    setGeometry(QRect(target.topLeft() - offset, geometry().size()));
    placeDrawer();
}

void EditorMainWindow::setTransparant(bool transparent) { KyWindow::setTransparant(transparent); }

void EditorMainWindow::fadeIn(float seconds, EditorWindow::Completion completion)
{
    fadeInDelegateSelector(seconds, std::move(completion));
}

void EditorMainWindow::fadeOut(float seconds, EditorWindow::Completion completion)
{
    fadeOutDelegateSelector(seconds, std::move(completion));
}

void EditorMainWindow::setAlphaValue(float alpha) { setWindowOpacity(alpha); }

void EditorMainWindow::makeKeyWindow()
{
    raise();
    activateWindow();
}

// Any earlier view is deleted, so pointers to it held elsewhere go stale; eventFilter and
// takeWaitingDrag compare against the current view only.
void EditorMainWindow::installCanvas(const std::shared_ptr<KyCoreSurface> &surface)
{
    if (d->canvasView) {
        d->canvasLayout->removeWidget(d->canvasView);
        delete d->canvasView;
        d->canvasView = nullptr;
    }
    d->canvasView = new KyCoreSurfaceView(surface, d->ui.canvasContainer);
    d->canvasView->setObjectName(QStringLiteral("canvas"));
    d->canvasLayout->addWidget(d->canvasView);
}

void EditorMainWindow::createToolbar()
{
    if (d->toolbar)
        return;
    // The toolbar grows the window, not into the canvas: the content stays where it is.
    const KyRect content = contentFrame();
    d->toolbar = new ToolbarController(*this, UserDefaults::standard(), Bundle::main(), [this](std::string_view a) {
        if (d->handlers.perform)
            d->handlers.perform(a);
    });
    setContentFrame(content);
    // Validated at once so that actions are right without waiting for the next event.
    validateActions();
}

void EditorMainWindow::setPhotosetsSelected(bool selected)
{
    if (d->toolbar)
        d->toolbar->setPhotosetsSelected(selected);
    // The toggle action is made checkable here and mirrors the selection; nothing happens when no
    // action carries that name.
    if (QAction *a = actionFor("togglePhotoSets:")) {
        a->setCheckable(true);
        a->setChecked(selected);
    }
}

void EditorMainWindow::showAlert(const std::string &title, const std::string &detail)
{
    showEditorAlert(this, QString::fromStdString(title), detail);
}

bool EditorMainWindow::isDrawerOpen() const { return d->drawer->isVisible(); }

// Returns an empty rect while the drawer is hidden; otherwise it returns the drawer's outer frame
// with the same y flip as contentFrame.
KyRect EditorMainWindow::drawerFrame() const
{
    if (!d->drawer->isVisible())
        return KyRect();
    const QRect frame = d->drawer->frameGeometry();
    const QRect primary = primaryGeometry();
    return KyRect(float(frame.x()), float(primary.y() + primary.height() - (frame.y() + frame.height())),
                  float(frame.width()), float(frame.height()));
}

void EditorMainWindow::openDrawer()
{
    placeDrawer();
    d->drawer->show();
}

void EditorMainWindow::closeDrawer() { d->drawer->hide(); }

void EditorMainWindow::placeDrawer()
{
    // Against the window's right edge; without room there on a screen, against its left edge;
    // without room on either side, kept on the window's screen.
    const QRect frame = frameGeometry();
    // The width is the larger of 220 and the content's minimum hint (a 260 hint gives 260), and
    // the height matches the window's client height.
    const QSize size(std::max(kDrawerWidth, d->drawer->minimumSizeHint().width()), geometry().height());
    d->drawer->setGeometry(besideWindow(frame, size, geometry().top(), 0, false, screenAreas(), QRect(), true));
}

// ── Events ──────────────────────────────────────────────────────────────────────────────────────

void EditorMainWindow::closeEvent(QCloseEvent *event)
{
    // The window is only ever hidden (by a fade); the controller decides what closing means.
    event->ignore();
    if (d->handlers.close)
        d->handlers.close();
}

void EditorMainWindow::moveEvent(QMoveEvent *event)
{
    KyWindow::moveEvent(event);
    // The drawer is a separate top-level window, so it must be placed again whenever this window
    // moves or resizes.
    placeDrawer();
}

void EditorMainWindow::resizeEvent(QResizeEvent *event)
{
    KyWindow::resizeEvent(event);
    placeDrawer();
}

void EditorMainWindow::showEvent(QShowEvent *event)
{
    KyWindow::showEvent(event);
    // The native window handle may not exist before the first show, so the screenChanged
    // connection is made here and guarded to happen once.
    if (QWindow *w = windowHandle(); w && !d->screenWatched) {
        d->screenWatched = true;
        connect(w, &QWindow::screenChanged, this, [this] {
            if (d->handlers.screenChanged)
                d->handlers.screenChanged();
        });
    }
    // Validation runs on every show because queueValidation skips hidden windows.
    validateActions();
}

void EditorMainWindow::hideEvent(QHideEvent *event) { KyWindow::hideEvent(event); }

} // namespace vistrel
