/*
 * Rectangle helpers built only from KyRect's fields and plain float arithmetic. Area comparisons
 * multiply width by height, so a rectangle with one negative side has a negative area and compares
 * as smaller than any empty one.
 */
#include "platform/foundation/KyRectUtils.h"

#include "platform/base/Log.h"

#include <string>

namespace vistrel {

namespace {
float area(const KyRect &r) { return r.size.width * r.size.height; }
} // namespace

// Example: a = (10, 10, 5, 5), b = (0, 0, 2, 2). The left edge moves to 0 and the width becomes 10
// + 5 − 0 = 15, and likewise the height, giving (0, 0, 15, 15); b's far edges at 2 already lie
// inside.
KyRect KyRectUtils::mergeRectWithRect(const KyRect &a, const KyRect &b)
{
    // The steps run in this order on purpose: each later step sees the origin already moved by
    // the earlier ones.
    KyRect m = a;
    if (m.origin.x > b.origin.x) {
        m.size.width = m.origin.x + m.size.width - b.origin.x;
        m.origin.x = b.origin.x;
    }
    if (m.origin.y > b.origin.y) {
        m.size.height = m.origin.y + m.size.height - b.origin.y;
        m.origin.y = b.origin.y;
    }
    if (b.origin.x + b.size.width > m.origin.x + m.size.width)
        m.size.width = b.origin.x + b.size.width - m.origin.x;
    if (b.origin.y + b.size.height > m.origin.y + m.size.height)
        m.size.height = b.origin.y + b.size.height - m.origin.y;
    return m;
}

KyRect KyRectUtils::smallestRectOfAndRect(const KyRect &a, const KyRect &b)
{
    return area(b) > area(a) ? a : b;
}

KyRect KyRectUtils::largestRectOfAndRect(const KyRect &a, const KyRect &b)
{
    return area(a) > area(b) ? a : b;
}

bool KyRectUtils::rectIsEqualToRect(const KyRect &a, const KyRect &b) { return a == b; }

KyRect KyRectUtils::quadFrame(const KyRect &r)
{
    const float w = r.size.width, h = r.size.height;
    // For (0, 0, 8, 4) this gives (2, 1, 4, 2).
    return {r.origin.x + w / 4, r.origin.y + h / 4, w / 2, h / 2};
}

KyRect KyRectUtils::quadrupleFrame(const KyRect &r)
{
    const float w = r.size.width, h = r.size.height;
    return {r.origin.x - w / 2, r.origin.y - h / 2, 2 * w, 2 * h};
}

KyRect KyRectUtils::ninthFrame(const KyRect &r)
{
    const float w = r.size.width, h = r.size.height;
    // For (0, 0, 9, 9) this gives (1, 1, 3, 3), whereas a centred third would start at (3, 3).
    return {r.origin.x + w / 9, r.origin.y + h / 9, w / 3, h / 3};
}

KyRect KyRectUtils::nineTimesFrame(const KyRect &r)
{
    const float w = r.size.width, h = r.size.height;
    return {r.origin.x - w / 3, r.origin.y - h / 3, 3 * w, 3 * h};
}

KyRect KyRectUtils::fitRectIntoRectWithMinimalSpace(const KyRect &r, const KyRect &target, float margin)
{
    float w = r.size.width;
    float h = r.size.height;
    const float W = target.size.width;
    const float H = target.size.height;
    if (h == 0) {
        // No aspect ratio to keep: the height stays 0 and only the width is limited.
        if (w + margin > W)
            w = W - margin;
    } else {
        const float ratio = w / h;
        // Example: r 200 × 100, target 100 × 100, margin 10. The ratio is 2, and the width limit
        // gives 90 × 45. The height then fits, and the result sits at target's origin plus (5,
        // 27.5).
        if (w + margin > W) {
            w = W - margin;
            h = w / ratio;
        }
        // Runs after the width step on the already reduced height, so the tighter of the two
        // limits decides the final size.
        if (h + margin > H) {
            h = H - margin;
            w = h * ratio;
        }
    }
    return {target.origin.x + W / 2 - w / 2, target.origin.y + H / 2 - h / 2, w, h};
}

KyPoint KyRectUtils::center(const KyRect &r)
{
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

void KyRectUtils::debugRectWithName(const KyRect &r, std::string_view name)
{
    const std::string n(name);
    Log::logf("Rect '%s' (%f,%f) %fx%f", n.c_str(), double(r.origin.x), double(r.origin.y),
              double(r.size.width), double(r.size.height));
}

KyRect KyRectUtils::fromCGRect(const QRectF &r) { return KyRect::fromQRectF(r); }

QRectF KyRectUtils::toCGRect(const KyRect &r) { return r.toQRectF(); }

} // namespace vistrel
