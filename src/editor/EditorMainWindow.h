#pragma once
// EditorMainWindow: the editor window. A KyWindow whose menus come from the layout "MainMenu"
// (resources/editor/MainMenu.ui), whose content is the canvas (a KyCoreSurfaceView of a fixed size,
// the miniature of the desktop), with the toolbar (ToolbarController) and the photo-set drawer: a
// panel without a frame that sits against the window's right edge (its left edge when the screens
// end on the right) and follows it.
//
// Commands: every QAction of the window (menus and toolbar) that names a controller action in its
// property "vistrelAction" sends it to `perform` and is enabled by `validate`, checked when a menu
// opens and, while the window is shown, after each key or mouse button, each drop and each change
// of the clipboard, and once a second for what changes without the user. The Quit command and the close button
// go to their own handlers; Quit's key works in any window of the editor but under a modal dialog.
//
// Long work: while a sheet of long work is attached (EditorSheet) the window and its panels take
// no keys, mouse buttons or wheel (the menus stay, their commands disabled but Quit and Close);
// the close button and Quit still act, to cancel the work. While long work runs (`longWork`), a
// drag over the canvas is answered here, without asking the canvas (it may be composing), and its
// drop is handed to `dropWhenFree`, which makes it wait its turn.
//
// Threads: main thread only.
#include "editor/EditorWindow.h"
#include "toolbox/KyWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QAction;
class QWidget;

namespace vistrel {

class KyCoreSurfaceView;
class ToolbarController;
struct KyCoreDrag;

class EditorMainWindow : public KyWindow, public EditorWindow {
    Q_OBJECT
public:
    static constexpr const char *kActionProperty = "vistrelAction";

    struct Handlers {
        std::function<bool(std::string_view action)> validate;
        std::function<void(std::string_view action)> perform;
        // The close button; the window is never closed, only hidden by its fades.
        std::function<void()> close;
        std::function<void()> quit;
        // The window moved to another screen.
        std::function<void()> screenChanged;
        // Whether long work runs; whether the editor takes a drag then, and its drop.
        std::function<bool()> longWork;
        std::function<bool(const KyCoreDrag &drag)> acceptsWaitingDrag;
        std::function<void(const KyCoreDrag &drag)> dropWhenFree;
    };

    explicit EditorMainWindow(QWidget *parent = nullptr);
    ~EditorMainWindow() override;

    void setHandlers(Handlers handlers);

    // The drawer's content: the photo-set list, once it exists (the window takes it).
    void setDrawerContent(QWidget *content);
    QWidget *drawer() const;
    KyCoreSurfaceView *canvasView() const;
    ToolbarController *toolbarController() const;
    // The QAction of the window that sends `action` (the first one), or null.
    QAction *actionFor(std::string_view action) const;
    // Enables every command by the validate handler now.
    void validateActions();

    // ── EditorWindow ──
    bool isVisible() const override;
    bool hasAttachedSheet() const override;
    // A sheet of long work is attached (EditorSheet).
    bool hasWorkSheet() const;
    double backingScaleFactor() const override;
    KyRect contentFrame() const override;
    void setContentFrame(const KyRect &frame) override;
    void setTransparant(bool transparent) override;
    void fadeIn(float seconds, EditorWindow::Completion completion) override;
    void fadeOut(float seconds, EditorWindow::Completion completion) override;
    void makeKeyWindow() override;
    void setAlphaValue(float alpha) override;
    void installCanvas(const std::shared_ptr<KyCoreSurface> &surface) override;
    void createToolbar() override;
    void setPhotosetsSelected(bool selected) override;
    void showAlert(const std::string &title, const std::string &detail) override;
    bool isDrawerOpen() const override;
    KyRect drawerFrame() const override;
    void openDrawer() override;
    void closeDrawer() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Watches the application's input for queueValidation(), keeps input from the window while a
    // sheet of long work is attached, and takes the canvas's drags while long work runs.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether `event` is input to one of the editor's windows (not a sheet, not a menu) that a
    // sheet of long work keeps away.
    bool heldBySheet(QObject *watched, QEvent *event) const;
    // A drag over the canvas while long work runs: answered here; true when taken.
    bool takeWaitingDrag(QObject *watched, QEvent *event);
    void connectActions();
    // Validates the commands at the next turn of the loop, once for all who ask before it.
    void queueValidation();
    void placeDrawer();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
