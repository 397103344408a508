#include "platform/image/TextRenderer.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {
const char *const kPointSizeProperty = "vistrelPoints";

QPainterPath outline(const QString &line, const QFont &font)
{
    QPainterPath p;
    p.addText(0, 0, font, line);
    return p;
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
    if (line.isEmpty())
        return {};
    const QRectF r = outline(line, font).boundingRect(); // Qt: y down from the baseline
    if (r.isEmpty())
        return {};
    return {r.x(), -r.bottom(), r.width(), r.height()};
}

Image TextRenderer::drawLines(const QStringList &lines, const QFont &font, const Color &color, double gap)
{
    std::vector<Bounds> bounds;
    double W = 0, H = 0;
    for (const QString &l : lines) {
        bounds.push_back(measure(l, font));
        W = std::max(W, bounds.back().width);
        H += bounds.back().height;
    }
    H += gap * double(std::max<qsizetype>(0, lines.size() - 1));
    if (W < 3.0)
        return Image::empty();
    const int w = int(W), h = int(H);
    if (h <= 0)
        return Image::empty();
    QImage bitmap(w, h, QImage::Format_RGBA8888_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter p(&bitmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), 1.0f));
        // Bottom-up from the last line; b is the running bottom in y-up pixels.
        double b = 0;
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const Bounds &lb = bounds[size_t(i)];
            if (lb.width > 0) {
                const double penX = (W - lb.width) / 2 - lb.x;
                const double baselineUp = b - lb.y;
                QPainterPath path = outline(lines[i], font);
                path.translate(penX, h - baselineUp);
                p.drawPath(path);
            }
            b += lb.height + gap;
        }
    }
    return Image::fromQImage(bitmap);
}

} // namespace vistrel
