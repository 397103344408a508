#pragma once
// PhotoChooser: the editor's photo browser. A window (layout "PhotoChooser") with the library
// outline of photo sources on the left and, on the right, either the 4-column thumbnail grid of
// the selected source or the live camera pane. The user picks one photo; the chooser hands it to
// its delegate (PhotoChooserDelegate), which imports it.
//
// Two instances per process, each made on first use and kept: the normal chooser and the
// background chooser (no camera, no separate-window box, a clear-background button). The normal
// chooser shows as a window-modal sheet on the editor window, or as a separate window that fades
// in and out when the user prefers it ("photoChooserWindowed").
//
//   set-up ─▶ wait screen ("Loading available collections...") ─(0.01 s; 0.51 s windowed)─▶ load:
//   discovery on its own thread, the wait screen turning ─▶ "Other..." + discovered sources ─▶
//   outline ─▶ stored row selected ("photochooser",
//   "photochooserbackground"; 0, negative or beyond the outline: row 1) ─▶ Ready
//
// Each later showing looks again, on the discovery thread, without the wait screen: folders made
// in the pictures folder while the editor runs appear then. When the sources are unchanged the
// outline is left alone; otherwise it is rebuilt and keeps the shown source, its highlighted cell
// and both scroll positions where that source is still listed.
//
// Outline row 0 is "Other...", which opens a file panel of the readable image types (no PDF).
// Grid cells: collections first (double-click opens one), then photos (double-click picks one);
// click and arrow keys move the highlight. Only the source shown in the grid is told of new
// thumbnails, and each arrival redraws one cell.
//
// A sheet closes before its delegate hears of a pick; a separate window stays open. Closing tells
// the delegate nothing and releases the thumbnail caches and the camera.
//
// Threads: main thread only; discovery alone runs on a thread of its own and hands its answer back.
#include "editor/chooser/EditorPhotoChooser.h"
#include "editor/chooser/PhotoBookTableView.h"
#include "library/sources/PhotoBook.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;
class QPropertyAnimation;
class QTreeWidgetItem;

namespace vistrel {

class KyCoreSurface;
class KyCoreSurfaceView;
class PhotoTaker;
class UserDefaults;

class PhotoChooser : public QObject, public PhotoBookTableViewDelegate {
    Q_OBJECT
public:
    // Seconds.
    static constexpr int kLoadDelayMs = 10;
    static constexpr int kWindowedLoadDelayMs = 510;
    static constexpr int kFadeMs = 500;
    // A camera that gives no frame within this time is given up.
    static constexpr int kCameraFrameTimeoutMs = 5000;

    // The normal and the background chooser, made on the first call.
    static PhotoChooser *photoChooser();
    static PhotoChooser *backgroundPhotoChooser();
    static bool hasInstance();
    // Ends both instances (their windows go with them); the next call makes them again.
    static void destroyInstances();

    ~PhotoChooser() override;

    // Shows the chooser above `parent` for `delegate` (not owned).
    void runForWindowAndDelegate(QWidget *parent, PhotoChooserDelegate *delegate);
    void closeIfOpened();
    // Whether the set has a background to clear; the clear button is on only then, and never
    // while the library loads.
    void setCanClearBackground(bool can);
    bool canClearBackground() const;
    bool isBackgroundInstance() const { return backgroundMode_; }
    QDialog *panel() const;
    bool isSheet() const;
    bool isOpen() const;

    // Actions.
    void cancel();
    void openInWindowChanged();
    void clearBackground();
    // Redraws the whole grid.
    void photoBookUpdate();
    void photoChooserAdd();
    void navigateUp();
    void addCollection();
    void removeCollection();
    void cameraButton();
    void reloadLibrary(bool selectLast);

    // The photo book set ("Other..." first); empty while loading.
    const PhotoBookList &libraryDictionary() const { return libraryDictionary_; }
    bool isLoading() const { return awaking_; }
    // Runs a pending load or look again now (tests, the test interface).
    void loadNow();
    // The outline: its visible rows in order, the selected one (-1: none).
    int outlineRowCount() const;
    int selectedOutlineRow() const;
    void selectOutlineRow(int row);
    std::shared_ptr<PhotoBook> bookAtOutlineRow(int row) const;
    std::shared_ptr<PhotoBook> selectedBook() const;
    // Selects the source in the outline, expanding its parents; false when it is not listed.
    bool selectBook(const std::shared_ptr<PhotoBook> &book);
    void expandBook(const std::shared_ptr<PhotoBook> &book, bool expand);
    bool isBookExpanded(const std::shared_ptr<PhotoBook> &book) const;

    // The highlighted grid cell ({-1, -1}: none) and the grid's shape for the selected source.
    GridCell selectedCell() const { return selected_; }
    void setSelectedCell(GridCell cell);
    PhotoChooserGrid grid() const;
    PhotoBookTableView *book() const;
    // The choose button's state and title.
    bool canChoose() const;
    QString chooseTitle() const;
    bool canNavigateUp() const;
    bool canRemoveCollection() const;
    // The camera element while the camera source has been shown.
    PhotoTaker *photoTaker() const { return photoTaker_.get(); }
    QString cameraMessage() const;
    void setCameraCaption(const QString &caption);
    // The last picked file and its caption.
    const std::string &filename() const { return filename_; }
    const std::string &caption() const { return caption_; }
    // Where the user finds things on the screen (global points): the outline's rows {"name", "x",
    // "y"} (their middles), the grid {"x", "y", "cell"} (its top-left and the cell size) and the
    // middles of the camera caption, the camera button and the choose button.
    Value screenGeometry() const;
    // Picks the highlighted photo (or opens the highlighted collection), as a double-click does.
    void addSelectedPhoto();

    // The file panels: `directories` false asks for one readable image, true for a folder; none:
    // cancelled. Tests replace the Qt file dialogs with this.
    using OpenPanel = std::function<std::optional<std::string>(bool directories)>;
    void setOpenPanel(OpenPanel panel) { openPanel_ = std::move(panel); }
    // The file types the "Other..." panel shows (lower case, no PDF).
    static const std::vector<std::string> &imageFileTypes();
    // Whether the path names a file whose content is of a type that is read (whatever its name)
    // and which an image reader can read; when not, `reason` (when given) tells why, as one of
    // Importer's reasons.
    static bool isReadableImageFile(const std::string &path, std::string *reason = nullptr);
    // The caption of a file picked through the panel: its name, less its one extension.
    static std::string captionForPickedFile(const std::string &path);
    // The "VLPhoto" dictionary of photo n of a source; null when the photo has no image.
    static Value vlPhotoForPhoto(const PhotoBook &book, int n);

    // PhotoBookTableViewDelegate
    int numberOfRowsInGrid() const override;
    std::optional<PhotoChooserCellValue> gridObjectValue(int column, int row) override;
    void bookAction(GridCell clicked) override;
    void bookDoubleAction(GridCell clicked) override;
    void photoBookTableViewMoveUp() override;
    void photoBookTableViewMoveDown() override;
    void photoBookTableViewMoveLeft() override;
    void photoBookTableViewMoveRight() override;
    int rowForPhotoNo(int n) const override;
    bool writeGridDrag(QMimeData &data, GridCell pressed) override;

    // A thumbnail of the shown source arrived (main thread).
    void photoBookUpdated(PhotoBook &book, int photo);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit PhotoChooser(bool background);
    struct Private;
    std::unique_ptr<Private> d;

    void setUp();
    void prepareWaitMode();
    void scheduleLoad(int delayMs, bool selectLast);
    void loadLibraryWithPreparedWaitScreen(bool selectLast);
    void finishLoad(PhotoBookList discovered, bool selectLast);
    // Looks for the sources again on the discovery thread while the outline stays usable.
    void refreshLibrary();
    void takeRefreshedList(PhotoBookList discovered);
    void fillOutline();
    void outlineSelectionDidChange(QTreeWidgetItem *previous);
    void showContent(QWidget *view);
    void showCamera();
    void stopCamera();
    void releaseResources();
    // Animates the window's opacity over kFadeMs; `finished` runs when it ends.
    QPropertyAnimation *fadeWindow(QWidget *w, double from, double to, std::function<void()> finished = {});
    void bookSelectionDidChange();
    void updateHeader();
    void moveHighlight(std::optional<GridCell> to);
    void saveExpandedItems();
    void restoreExpandedItems();
    QTreeWidgetItem *itemForBook(const std::shared_ptr<PhotoBook> &book) const;
    std::shared_ptr<PhotoBook> bookOfItem(const QTreeWidgetItem *item) const;
    std::optional<std::string> runOpenPanel(bool directories);
    const char *rowDefaultsKey() const;
    std::string frameDefaultsKey() const;
    void restoreFrame();
    void saveFrame();

    bool backgroundMode_;
    bool awaking_ = true;
    bool inReappear_ = false;
    bool loadPending_ = false;
    // A discovery runs on the discovery thread; only the answer of the latest one is taken.
    bool discovering_ = false;
    // A look again (refreshLibrary) runs on the discovery thread.
    bool refreshing_ = false;
    int loadGeneration_ = 0;
    bool canClearBackground_ = false;
    PhotoBookList libraryDictionary_;
    std::string filename_;
    std::string caption_;
    GridCell selected_;
    PhotoChooserDelegate *delegate_ = nullptr;
    QPointer<QWidget> parent_;
    std::shared_ptr<PhotoTaker> photoTaker_;
    OpenPanel openPanel_;
};

// The chooser as the editor's controller reaches it: the normal chooser over `window`.
class PhotoChooserHost : public EditorPhotoChooser {
public:
    explicit PhotoChooserHost(QWidget *window) : window_(window) {}
    void closeIfOpened() override;
    bool isPanelVisible() const override;
    void setPanelAlpha(float alpha) override;
    void runForDelegate(PhotoChooserDelegate &delegate) override;
    void runBackgroundForDelegate(PhotoChooserDelegate &delegate, bool canClearBackground) override;
    void setCanClearBackground(bool can) override;
    Value stateDescription() const override;
    bool pick(int albumId, int photoIndex, PhotoChooserDelegate &delegate) override;

private:
    QPointer<QWidget> window_;
};

} // namespace vistrel
