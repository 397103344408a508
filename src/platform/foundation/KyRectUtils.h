#pragma once
// Rectangle arithmetic for screen and window geometry. Pure functions of their arguments, all
// computed in single precision in the y-up screen space; sizes are used as given (a negative or
// zero size is not normalised).
#include "platform/foundation/Geometry.h"

#include <string_view>

namespace vistrel {

class KyRectUtils {
public:
    KyRectUtils() = delete;

    // The smallest rectangle holding both. A zero-size rectangle counts as the point at its
    // origin, so merging with (0, 0, 0, 0) stretches the result to include (0, 0).
    static KyRect mergeRectWithRect(const KyRect &a, const KyRect &b);
    // a when b's area is greater than a's, else b (equal areas give b).
    static KyRect smallestRectOfAndRect(const KyRect &a, const KyRect &b);
    // a when a's area is greater than b's, else b (equal areas give b).
    static KyRect largestRectOfAndRect(const KyRect &a, const KyRect &b);
    // True only when all four values are exactly equal.
    static bool rectIsEqualToRect(const KyRect &a, const KyRect &b);

    // Half the width and height, centred in r.
    static KyRect quadFrame(const KyRect &r);
    // Twice the width and height, centred on r.
    static KyRect quadrupleFrame(const KyRect &r);
    // A third of the width and height; the origin moves in by a ninth of the size (not centred).
    static KyRect ninthFrame(const KyRect &r);
    // Three times the width and height; the origin moves back by a third of the size (not centred).
    static KyRect nineTimesFrame(const KyRect &r);

    // r shrunk with its aspect ratio kept until its size plus `margin` fits into target, then
    // centred in target. Never enlarges; r's origin does not matter. A rectangle of zero height
    // has no aspect ratio: only its width is limited.
    static KyRect fitRectIntoRectWithMinimalSpace(const KyRect &r, const KyRect &target, float margin);

    static KyPoint center(const KyRect &r);

    // Logs "Rect '<name>' (x,y) wxh".
    static void debugRectWithName(const KyRect &r, std::string_view name);

    // The same four values, from and to Qt's rectangle (no y flip).
    static KyRect fromCGRect(const QRectF &r);
    static QRectF toCGRect(const KyRect &r);
};

} // namespace vistrel
