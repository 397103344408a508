#pragma once
// Text drawn into images with QPainter, measured by the bounds of the glyphs' outlines (not the
// typographic line height). Sizes are in points, one point = one pixel of the image.
//
// Fonts the system lacks fall back to a packaged face of the same character: "Marker Felt" (a
// felt-tip handwriting face) to "Comic Neue" (Debian fonts-comic-neue); any other missing family
// to Qt's default sans-serif face (DejaVu Sans).
//
// Needs a QGuiApplication (Qt's font system). Thread safety: callable from any thread.
#include "platform/image/Color.h"
#include "platform/image/Image.h"

#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>

namespace vistrel {

class TextRenderer {
public:
    // The font of `family` at `points`, or its stand-in.
    static QFont font(const QString &family, double points);
    // The bold variant of a font (the font itself when it has none).
    static QFont boldFont(const QFont &font);
    // The family actually used for a requested one.
    static QString resolvedFamily(const QString &family);
    // The font's size in points (one point = one pixel).
    static double pointSize(const QFont &font);

    // Glyph bounds of one line, y up: x from the pen position, y = the lowest ink point relative
    // to the baseline (negative below it), width and height of the ink. Empty text: all zero.
    struct Bounds {
        double x = 0, y = 0, width = 0, height = 0;
    };
    static Bounds measure(const QString &line, const QFont &font);

    // Lines stacked top to bottom, each centred horizontally, `gap` apart (ink to ink), the last
    // line's lowest point on the image's bottom edge; drawn in opaque `color` (its alpha is not
    // used) on transparent. Laid out in the font, then drawn `scale` times as large and moved by
    // `offset` (y up; a part of a pixel, so the text lands on the pixels it is shown on): the
    // font's outlines scaled, so a text shown smaller than its font is drawn at the size it shows,
    // never larger first. Extent (0, 0, W x scale + offset x, H x scale + offset y): W = the widest
    // line, H = the lines' heights plus the gaps (in the font's pixels), both sides truncated to
    // whole pixels. W below 3, or a side below one pixel, gives Image::empty().
    static Image drawLines(const QStringList &lines, const QFont &font, const Color &color, double gap,
                           double scale = 1, QPointF offset = {});
    // The extent drawLines gives, without drawing.
    static Rect linesExtent(const QStringList &lines, const QFont &font, double gap, double scale = 1,
                            QPointF offset = {});
};

} // namespace vistrel
