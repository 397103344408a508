#pragma once
// PhotoManipulation: hit testing a photo and the arithmetic of dragging it with the mouse (move,
// resize by the bottom-right handle, turn by the top-right handle). Pure functions of a photo's
// geometry and the mouse points; the photo element applies the results through its setters,
// which clamp them.
//
// Box coordinates: a surface point translated by (-cx, -cy), turned back by the photo's rotation
// and shifted up by half the caption strip, so that (0, 0) is the centre of the outer box and its
// edges lie at +-outerW/2 and +-outerH/2.
//
//      +------------------[R]   R: rotate handle, a square of half-size 16 * s on the top-right
//      |                   |       corner of the outer box
//      |      (0, 0)       |    Z: resize handle, the same on the bottom-right corner
//      |                   |    s: handle scale from the box's width (handleScale)
//      +------------------[Z]
//
// Safe from any thread.
#include "photo/PhotoGeometry.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace vistrel {

// The gesture a mouse-down starts; at most one per press.
enum class PhotoGesture { None, Moving, Resizing, Rotating };

// What a mouse-down remembers: the record's x, y, size and rotation, the press point and the
// gesture. Every drag step starts from these, never from the previous step.
struct PhotoMouseDown {
    float x = 0, y = 0, size = 0, rotation = 0;
    KyPoint point;
    PhotoGesture gesture = PhotoGesture::None;
};

// The result of one drag step: the gesture and, when it changes something, the new unclamped
// value(s) to pass to the setter. A resize or turn whose press lay exactly on the picture's
// centre (or a move on a surface of no size) has no value: the photo stays as it is.
struct PhotoDragStep {
    PhotoGesture gesture = PhotoGesture::None;
    std::optional<KyPoint> position; // new x, y as fractions of the surface (Moving)
    std::optional<float> size;       // Resizing
    std::optional<float> rotation;   // Rotating
};

class PhotoManipulation {
public:
    PhotoManipulation() = delete;

    // 1; outerW / 100 above 100; below 50: outerW / 50 above 20, else 0.4.
    static float handleScale(float outerW);
    // 16 * handleScale(outerW).
    static float handleHalfSize(float outerW);

    // The surface point p in box coordinates of the photo.
    static KyPoint boxPoint(const PhotoGeometry &g, KyPoint p);
    static bool isInside(const PhotoGeometry &g, KyPoint q);
    static bool isInRotateHandle(const PhotoGeometry &g, KyPoint q);
    static bool isInResizeHandle(const PhotoGeometry &g, KyPoint q);

    // Whether a press at surface point p hits the photo: inside its outer box, or, while it is
    // selected, in one of its two handles.
    static bool hit(const PhotoGeometry &g, KyPoint p, bool selected);
    // The gesture a press at p starts, whatever the selection: rotate handle first, then resize
    // handle, then inside.
    static PhotoGesture gestureAt(const PhotoGeometry &g, KyPoint p);

    // The mouse-down state of a press at p on a photo with `record` and geometry g.
    static PhotoMouseDown mouseDown(const Value &record, const PhotoGeometry &g, KyPoint p);

    // One drag step to surface point p on a surface of `surfaceSize`:
    //   Moving:   the centre follows the pointer's movement since the press;
    //   Resizing: the size scales with the distance from the centre at the press;
    //   Rotating: the tilt turns with the pointer's angle about that centre (the setter brings
    //             it into 0..360, so crossing the positive x axis gives no jump).
    static PhotoDragStep mouseDragged(const PhotoMouseDown &down, KyPoint p, KySize surfaceSize);

    // v's direction in degrees in 0..360, counter-clockwise from the positive x axis; nullopt for
    // the zero vector.
    static std::optional<double> angleOf(double vx, double vy);
};

} // namespace vistrel
