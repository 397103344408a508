#pragma once
// QtPhotoInfo: the photo inspector, a floating tool window laid out from the "PhotoInfo" layout.
// It shows the selected photo's size, tilt, opacity and shape, frame, shadow, caption, source crop
// (zoom, and the source-crop preview PhotoInfoSelection for the pan), source rotation, colour
// adjustments and effect. Every control writes straight into the photo through its setters, so
// the canvas and (with live updating) the desktop follow at once; every setter applies the
// record's own range, so nothing beyond it is stored.
//
//   headerView                      size, tilt, opacity, shape (always shown)
//   frame ▸ shadow ▸ caption ▸ source ▸ effect ▸ options   sections, each open or closed by its
//                                   disclosure button; the panel grows and shrinks with them
//
// Six apply-to-all buttons copy one group of settings to every other photo of the canvas in one
// batch (EditorViewController::setApplyAllUpdatePending); three style buttons store the photo's
// record as the prototype of new photos, new camera snapshots or the desktop application's Spy
// snapshots, and a fourth removes all three.
//
// The inspector registers its buttons as controller actions named after them ("applyAllSize",
// "applyAllShape", "applyAllFrame", "applyAllShadow", "applyAllCaption", "applyAllEffect",
// "defaultPhotoStyle", "defaultSnapshotStyle", "defaultSpyStyle", "defaultReset"); each presses
// its button, so a disabled button does nothing.
//
// Ownership: the controller and the window must outlive the inspector; unplug it from the
// controller (setPhotoInfo(nullptr)) before it goes.
//
// Threads: main thread only.
#include "editor/photoinfo/PhotoInfo.h"

#include <QObject>

#include <memory>

namespace vistrel {

class EditorViewController;
class EditorWindow;
class KyWindow;
class PhotoInfoSelection;
class UserDefaults;

class QtPhotoInfo : public QObject, public PhotoInfo {
    Q_OBJECT
public:
    static constexpr float kFadeSeconds = 0.5f;
    // Points between the panel and the editor window's left edge.
    static constexpr int kPanelGap = 20;

    QtPhotoInfo(EditorViewController &controller, EditorWindow &window, UserDefaults &defaults);
    ~QtPhotoInfo() override;

    void setSelectedPhoto(const std::shared_ptr<CorePhoto> &photo) override;
    void show() override;
    void readUpdatedPhotoSettings() override;
    void closePanel() override;
    bool isPanelVisible() const override;
    void setPanelAlpha(float alpha) override;
    // "open", "photoId", and per control its shown value ("controls") and state ("enabled").
    Value stateDescription() const override;

    KyWindow *panel() const;
    PhotoInfoSelection &selectionElement() const;

    // Lays the sections out again on a later turn of the main loop.
    void layoutPanel(QObject *sender);

private:
    void awakeFromNib();
    void connectControls();
    void registerActions();
    void fillEffectMenu();
    void fillFontMenu();
    void delayedLayoutPanel(QObject *sender);
    void settingUpdated(QObject *sender);
    // Cuts the caption field to the longest caption a photo may hold, when it holds more, as part
    // of the field's last edit (one undo takes back both) and shows the note that says so.
    void cutCaptionField();
    void applyToAll(QObject *sender);
    void effectUpdated(int index);
    void rotateSource();
    void revertColorAdjust();
    void changePhoto();
    void defaultSetting(QObject *sender);
    void writeEffect(const char *key, double value);
    bool eventFilter(QObject *watched, QEvent *event) override;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
