#pragma once
// Plain geometry values in the suite's screen space: single-precision points, y growing upwards.
// Nothing here normalises negative sizes or treats empty rectangles specially; the values are
// carried exactly as given. Conversions to Qt's types copy the four numbers and do not flip y:
// turning y-up into Qt's y-down space is the business of the code at the Qt boundary.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace vistrel {

struct KyPoint {
    float x = 0;
    float y = 0;

    constexpr KyPoint() = default;
    constexpr KyPoint(float px, float py) : x(px), y(py) {}
    static KyPoint fromQPointF(const QPointF &p) { return {float(p.x()), float(p.y())}; }
    QPointF toQPointF() const { return {x, y}; }
    bool operator==(const KyPoint &) const = default;
};

struct KySize {
    float width = 0;
    float height = 0;

    constexpr KySize() = default;
    constexpr KySize(float w, float h) : width(w), height(h) {}
    static KySize fromQSizeF(const QSizeF &s) { return {float(s.width()), float(s.height())}; }
    QSizeF toQSizeF() const { return {width, height}; }
    bool operator==(const KySize &) const = default;
};

struct KyRect {
    KyPoint origin;
    KySize size;

    constexpr KyRect() = default;
    constexpr KyRect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    constexpr KyRect(KyPoint o, KySize s) : origin(o), size(s) {}

    constexpr float x() const { return origin.x; }
    constexpr float y() const { return origin.y; }
    constexpr float width() const { return size.width; }
    constexpr float height() const { return size.height; }
    constexpr float maxX() const { return origin.x + size.width; }
    constexpr float maxY() const { return origin.y + size.height; }

    // The same four values (no y flip).
    static KyRect fromQRectF(const QRectF &r)
    {
        return {float(r.x()), float(r.y()), float(r.width()), float(r.height())};
    }
    QRectF toQRectF() const { return {origin.x, origin.y, size.width, size.height}; }

    // Exact equality of all four values.
    bool operator==(const KyRect &) const = default;
};

} // namespace vistrel
