#pragma once
// PhotoInfoSelection: the source-crop preview of the photo inspector, the one element of a small
// surface. It shows the selected photo's whole (turned) picture fitted into a window of the photo's
// shape, veils what the photo does not show, outlines what it shows (the visible region) at the
// photo's zoom and pan, and applies the photo's effects inside that region only. A drag pans the
// photo: the new pan goes straight into the photo record. Without a photo, or before the photo has
// decoded its picture, it shows a placeholder reading "No photo\nselected...".
//
//   surface bounds (W x H) ─ shape window (ratio) ─ fitted picture E ─ full region (window shape
//   fitted into E) ─ region by zoom ─ moved by pan inside E ─ visible region R
//
// The values shown are copies taken over by setPhoto; they change only on a take-over or a drag,
// so the inspector hands the photo over again after changing its zoom, pan, shape, turn or source.
// Caching is off: every draw pass renders anew (a small image recipe over the decoded picture).
//
// A drag along an axis without free travel (its variation 0, also with no picture) leaves that
// axis's pan as it is: nothing meaningful can be computed there.
//
// Threads: render, the mouse hooks and setPhoto run on the main thread; a take-over changes the
// fields under the surface lock, under which the surface renders.
#include "platform/image/Rect.h"
#include "toolbox/KyCoreElement.h"

#include <memory>

namespace vistrel {

class CorePhoto;

class PhotoInfoSelection : public KyCoreElement {
public:
    // The shapes of the preview for one picture on a surface of `bounds`.
    struct Geometry {
        Rect window;                   // the shape window, centred on the bounds
        Rect fitted;                   // the picture fitted into the window (E)
        Rect region;                   // the visible region (R)
        double horizontalVariation = 0; // free travel of the region inside E, never NaN
        double verticalVariation = 0;
    };
    // Width over height of a shape code: 1 square, 2 landscape 3:2, 3 portrait 2:3, 4 the
    // picture's own (`pictureExtent`); anything else, and a picture without size, square.
    static double ratioForShape(float shapeCode, const Rect &pictureExtent);
    static Geometry geometryFor(const Rect &bounds, double ratio, const Rect &pictureExtent, float zoom, float panX,
                                float panY);

    explicit PhotoInfoSelection(std::shared_ptr<KyCoreSurface> surface);
    ~PhotoInfoSelection() override;

    void setPhoto(const std::shared_ptr<CorePhoto> &photo) { setPhotoForceUpdate(photo, false); }
    // Takes the photo's picture, zoom, pan and shape over; nothing happens when the photo and its
    // picture are those already shown and no update is forced.
    void setPhotoForceUpdate(const std::shared_ptr<CorePhoto> &photo, bool forceUpdate);
    std::shared_ptr<CorePhoto> photo() const;
    // The preview's geometry at the last take-over (all zero without a picture).
    Geometry geometry() const;
    bool showsPlaceholder() const;

    Image render() override;
    bool hit(KyPoint) override { return true; }
    void mouseDown(KyPoint point) override;
    void mouseDragged(KyPoint point) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
