#pragma once
// PhotoGeometry: where and how large a photo lies on its surface, derived from its record and the
// surface's drawing size. Single precision, in the surface's y-up space.
//
//             outerW = w + F
//        +-----------------------+   the frame rectangle (the "outer box"), in local coordinates
//        |  +-----------------+  |   (-F/2, -(F/2 + stripUsed), outerW, outerH); the picture
//        |  |     picture     |  |   occupies (0, 0, w, h). Placed on the surface, the picture's
//        |  |     w x h       |  |   centre lies on (cx, cy) and the whole turns by `rotation`
//        |  +-----------------+  |   degrees counter-clockwise about it.
//        |       caption strip   |   stripUsed = 0.2 * base when the caption is drawn in a strip
//        +-----------------------+
//
// Pure values; safe from any thread.
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

namespace vistrel {

struct PhotoGeometry {
    float W = 0, H = 0;   // the surface's drawing size
    float D = 0;          // its diagonal
    float aspect = 1;     // picture width / height from "ratio"
    float cx = 0, cy = 0; // the picture's centre on the surface
    float rotation = 0;   // tilt in degrees, counter-clockwise, as stored
    float base = 0;       // outer height without the caption strip: size * D / sqrt(aspect)
    float F = 0;          // frame thickness: frameSize * base
    float h = 0, w = 0;   // the picture
    float outerW = 0;     // w + F
    bool captionVisible = false;
    float strip = 0;      // 0.2 * base
    float stripUsed = 0;  // strip when the caption is drawn in the strip, else 0
    float outerH = 0;     // h + F + stripUsed
    double shadowRadius = 0; // base * 0.08 * shadowThickness (no shadow while at most 1)
    int captionFontSize = 2; // integer part of (base - F) / 2.5, at least 2

    // The frame rectangle relative to the picture's lower left corner (see above).
    KyRect frameRect() const;

    // The caption strip's height as a fraction of the outer height.
    static constexpr float kCaptionExtentFactor = 0.2f;

    // The geometry of `record` (a record with its defaults filled) on a surface of `surfaceSize`.
    // `sourceAspect` is the loaded picture's width / height, used for the shape code 4; when it
    // is not a positive finite number (no picture yet) that shape counts as square.
    static PhotoGeometry forRecord(const Value &record, KySize surfaceSize, float sourceAspect = 1);
    // The aspect that a shape code gives: 1.5 for 2, 2/3 for 3, sourceAspect for 4, else 1.
    static float aspectForRatio(float ratio, float sourceAspect);
};

} // namespace vistrel
