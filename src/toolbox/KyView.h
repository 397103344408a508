#pragma once
// KyView: a view placed by its centre, width and rotation, that the user can move, resize and turn
// with the mouse. A press inside resizeRect starts a resize, inside rotateRect a turn (which wins
// when the press lies in both), anywhere else a move that keeps the centre inside the superview.
// Subclasses learn of each drag step through three hooks that do nothing here. Nothing in the
// suite uses it yet; it belongs to the toolbox's interface.
//
// Geometry, all y up in points:
//   frame      origin and size in the superview's coordinates, unrotated;
//   rotation   degrees counter-clockwise about the frame's origin;
//   own        coordinates (0, 0) … (width, height) inside the view;
//   window     coordinates of the window's content (the top-level widget), where mouse locations
//              and centres are given.
// The widget's Qt geometry is the bounding box of the turned frame; the view draws nothing itself.
//
// Threads: main thread only (it is a widget).
#include "platform/foundation/Geometry.h"

#include <QWidget>

namespace vistrel {

class KyView : public QWidget {
    Q_OBJECT
public:
    // A view of (width, height), turned by `rotation`, whose centre (as centerWithReferencingView
    // of `referencingView` answers it) lands on `center`.
    KyView(float width, float height, KyPoint center, float rotation, QWidget *referencingView,
           QWidget *parent = nullptr);
    static KyView *viewWithWidthHeightCenterAndRotationReferencingView(float width, float height, KyPoint center,
                                                                      float rotation, QWidget *referencingView,
                                                                      QWidget *parent = nullptr);

    // The view's middle in window coordinates; when `view` is not the superview, `view`'s frame
    // origin is added as well.
    KyPoint centerWithReferencingView(const QWidget *view) const;
    KyPoint center() const;
    void setCenter(KyPoint center);
    // Below 30 points is refused; the aspect ratio and the centre hold.
    void setWidth(float width);
    // Turns about the centre.
    void setRotation(float degrees);
    float frameRotation() const { return rotation_; }
    KyRect frame() const { return frame_; }

    // Drags happen only when set; the number's whole part (truncated) is the flag.
    void setCanDrag(float canDrag);
    bool canDrag() const { return canDrag_; }
    void setResizeRect(KyRect rect) { resizeRect_ = rect; }
    void setRotateRect(KyRect rect) { rotateRect_ = rect; }
    KyRect resizeRect() const { return resizeRect_; }
    KyRect rotateRect() const { return rotateRect_; }

    // The mouse, with its location in window coordinates.
    void mouseDownAt(KyPoint windowLocation);
    void mouseDraggedTo(KyPoint windowLocation);
    void mouseUpAt(KyPoint) {}

protected:
    virtual void viewDragMoved() {}
    virtual void viewDragResized() {}
    virtual void viewDragRotated() {}

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // The superview's lower-left corner in window coordinates (0, 0 without a superview).
    KyPoint superviewOffset() const;
    KyPoint windowLocation(const QMouseEvent *event) const;
    void setFrameOrigin(KyPoint origin);
    void applyGeometry();

    KyRect frame_;
    float rotation_ = 0;
    bool canDrag_ = false;
    KyPoint mouseDownCenter_;
    KyPoint mouseDownMouseLocation_;
    float mouseDownRotation_ = 0;
    KyRect mouseDownFrame_;
    bool dragResize_ = false;
    bool dragRotate_ = false;
    KyRect resizeRect_;
    KyRect rotateRect_;
};

} // namespace vistrel
