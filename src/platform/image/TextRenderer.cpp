#include "platform/image/TextRenderer.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace vistrel {

namespace {
const char *const kPointSizeProperty = "vistrelPoints";

QPainterPath outline(const QString &line, const QFont &font)
{
    QPainterPath p;
    p.addText(0, 0, font, line);
    return p;
}

// The bounds of a line's outline, y up (TextRenderer::measure).
TextRenderer::Bounds boundsOf(const QPainterPath &outline)
{
    const QRectF r = outline.boundingRect(); // Qt: y down from the baseline
    if (r.isEmpty())
        return {};
    return {r.x(), -r.bottom(), r.width(), r.height()};
}
} // namespace

QString TextRenderer::resolvedFamily(const QString &family)
{
    static const struct {
        const char *wanted;
        const char *standIn;
    } standIns[] = {{"Marker Felt", "Comic Neue"}};
    const QStringList families = QFontDatabase::families();
    if (families.contains(family, Qt::CaseInsensitive))
        return family;
    for (const auto &s : standIns)
        if (family.compare(QLatin1String(s.wanted), Qt::CaseInsensitive) == 0 &&
            families.contains(QLatin1String(s.standIn), Qt::CaseInsensitive))
            return QLatin1String(s.standIn);
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont TextRenderer::font(const QString &family, double points)
{
    QFont f(resolvedFamily(family));
    // One point is one pixel of the image, whatever the screen's resolution.
    if (points == std::floor(points) && points > 0)
        f.setPixelSize(int(points));
    else
        f.setPointSizeF(std::max(0.1, points * 72.0 / 96.0));
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QFont TextRenderer::boldFont(const QFont &font)
{
    QFont b = font;
    b.setBold(true);
    return b;
}

double TextRenderer::pointSize(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

TextRenderer::Bounds TextRenderer::measure(const QString &line, const QFont &font)
{
    return line.isEmpty() ? Bounds{} : boundsOf(outline(line, font));
}

namespace {

// The lines' outlines and glyph bounds, and the size of the block they make (in the font's pixels).
struct LinesLayout {
    std::vector<QPainterPath> outlines;
    std::vector<TextRenderer::Bounds> bounds;
    double width = 0, height = 0;
};

// What tells one font from another here (a QFont itself is not kept past its thread's end).
QString fontKey(const QFont &font)
{
    return font.toString() + QLatin1Char('/') + QString::number(int(font.hintingPreference())) + QLatin1Char('/') +
           QString::number(int(font.styleStrategy()));
}

// The lines laid out. A text is often laid out twice in a row, to be placed (its extent) and then
// drawn: the last layout of the thread is kept for that.
std::shared_ptr<const LinesLayout> layOut(const QStringList &lines, const QFont &font, double gap)
{
    thread_local struct {
        QStringList lines;
        QString font;
        double gap = 0;
        std::shared_ptr<const LinesLayout> layout;
    } last;
    const QString key = fontKey(font);
    if (last.layout && last.gap == gap && last.font == key && last.lines == lines)
        return last.layout;
    auto l = std::make_shared<LinesLayout>();
    for (const QString &line : lines) {
        l->outlines.push_back(line.isEmpty() ? QPainterPath() : outline(line, font));
        l->bounds.push_back(boundsOf(l->outlines.back()));
        l->width = std::max(l->width, l->bounds.back().width);
        l->height += l->bounds.back().height;
    }
    l->height += gap * double(std::max<qsizetype>(0, lines.size() - 1));
    last = {lines, key, gap, l};
    return l;
}

// The whole pixels of the block drawn at `scale` and moved by `offset`; empty when there is
// nothing to draw.
QSize pixelSize(const LinesLayout &l, double scale, QPointF offset)
{
    if (l.width < 3.0 || !(scale > 0))
        return {};
    const double w = l.width * scale + offset.x(), h = l.height * scale + offset.y();
    if (!(w >= 1 && h >= 1) || w > INT_MAX || h > INT_MAX)
        return {};
    return QSize(int(w), int(h));
}

} // namespace

Rect TextRenderer::linesExtent(const QStringList &lines, const QFont &font, double gap, double scale, QPointF offset)
{
    const QSize size = pixelSize(*layOut(lines, font, gap), scale, offset);
    return size.isEmpty() ? Rect() : Rect(0, 0, size.width(), size.height());
}

Image TextRenderer::drawLines(const QStringList &lines, const QFont &font, const Color &color, double gap,
                              double scale, QPointF offset)
{
    const std::shared_ptr<const LinesLayout> layout = layOut(lines, font, gap);
    const LinesLayout &l = *layout;
    const QSize size = pixelSize(l, scale, offset);
    if (size.isEmpty())
        return Image::empty();
    QImage bitmap(size, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return Image::empty(); // no memory for it
    bitmap.fill(Qt::transparent);
    {
        QPainter p(&bitmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), 1.0f));
        // The font's pixels from here on: y down from the bitmap's bottom edge, moved by the offset.
        p.translate(offset.x(), size.height() - offset.y());
        p.scale(scale, scale);
        // Bottom-up from the last line; b is the running bottom in y-up pixels. Each line is
        // centred on the block's unrounded width.
        double b = 0;
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const Bounds &lb = l.bounds[size_t(i)];
            if (lb.width > 0) {
                const double penX = (l.width - lb.width) / 2 - lb.x;
                const double baselineUp = b - lb.y;
                p.drawPath(l.outlines[size_t(i)].translated(penX, -baselineUp));
            }
            b += lb.height + gap;
        }
    }
    return Image::fromQImage(bitmap);
}

} // namespace vistrel
