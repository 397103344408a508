#pragma once
// The photo chooser as the editor's controller uses it: once it exists it is plugged into the
// controller (EditorViewController::setPhotoChooser), which opens it to add a photo or to change
// a photo's source, and closes it with the window and when a smart set becomes current.
//
// PhotoChooserDelegate: what the chooser tells the one who opened it, on the main thread. A
// chooser that closes without a pick tells nothing.
//
// Threads: main thread only.
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"

#include <string>

namespace vistrel {

class PhotoChooserDelegate {
public:
    virtual ~PhotoChooserDelegate() = default;
    // A photo of a source, or a file of the file panel, was picked; `details` is the source's
    // pan/zoom dictionary of the photo or null. `background`: the background chooser picked it.
    virtual void photoChooserChoseFileWithCaptionWithDetails(bool background, const std::string &path,
                                                            const std::string &caption, const Value &details) = 0;
    // A camera picture (mirrored, cleaned up, the whole frame) was picked.
    virtual void photoChooserChoseImageWithCaption(bool background, const Image &image, const std::string &caption) = 0;
    // A photo was picked whose picture cannot be used: `name` as the chooser shows it (its file's
    // name, else its caption), `reason` one of Importer's reasons (its file is missing, its type is
    // not read). The delegate tells the user.
    virtual void photoChooserCouldNotChoose(bool background, const std::string &name, const std::string &reason)
    {
        (void)background, (void)name, (void)reason;
    }
    // The background chooser's clear button.
    virtual void photoChooserWantsToClearBackground() {}
};

class EditorPhotoChooser {
public:
    virtual ~EditorPhotoChooser() = default;
    // Closes the chooser's panel when it is open.
    virtual void closeIfOpened() = 0;
    // The chooser's panel is on the screen; its opacity (0 to 1), which the editor lowers while the
    // user holds the mouse on the canvas.
    virtual bool isPanelVisible() const { return false; }
    virtual void setPanelAlpha(float alpha) { (void)alpha; }
    // Shows the normal chooser over the editor window for `delegate` (not owned; it must outlive
    // the chooser's showing).
    virtual void runForDelegate(PhotoChooserDelegate &delegate) { (void)delegate; }
    // Shows the background chooser over the editor window for `delegate`; its clear button is
    // enabled while the current set has a background picture.
    virtual void runBackgroundForDelegate(PhotoChooserDelegate &delegate, bool canClearBackground)
    {
        (void)delegate, (void)canClearBackground;
    }
    virtual void setCanClearBackground(bool can) { (void)can; }
    // {"open": whether a chooser is shown, "albumId": the source it shows (absent: none), "row":
    // its outline row}.
    virtual Value stateDescription() const { return Value::dictionary(); }
    // Picks photo `photoIndex` of the source with `albumId` as a double-click on its cell does,
    // opening the chooser for `delegate` first when it is closed; false when there is no such
    // source or photo.
    virtual bool pick(int albumId, int photoIndex, PhotoChooserDelegate &delegate)
    {
        (void)albumId, (void)photoIndex, (void)delegate;
        return false;
    }
};

} // namespace vistrel
