#include "photo/CorePhotoRendering.h"

#include "photo/CorePhotoShadow.h"
#include "photo/Utils.h"
#include "platform/image/ImageAccumulator.h"
#include "platform/image/TextRenderer.h"
#include "platform/image/nodes/CropNode.h"
#include "toolbox/KyCoreUtils.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace vistrel {

namespace {

// The share of the print's outer size a caption on the picture fits in, by the record's caption size.
double onPictureShare(double captionSize) { return (3.0 + captionSize) / 4.0; }

// The turn (degrees) of a caption on the picture at `position` degrees clockwise from the top:
// it follows the side it lies on and is never upside down.
double onPictureTurn(double position)
{
    double angle = 360 - position;
    if (angle >= 90 && angle < 270)
        angle += 180;
    return angle;
}

// The most characters of a caption that are measured or laid out: more lines of a legible size
// than any print's caption area holds.
constexpr qsizetype kMaxCaptionChars = 4096;
// The most lines a caption area is filled with.
constexpr int kMaxCaptionLines = 64;

} // namespace

Image CorePhotoRendering::failureImage()
{
    return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, 10, 10), Color(0.5, 0.5, 0.7, 1));
}

Color CorePhotoRendering::filterColor(const std::optional<KyColor> &color)
{
    return color ? KyCoreUtils::coreColorFromNSColor(*color) : Color(0, 0, 0, 0);
}

Image CorePhotoRendering::frameWithShadow(const PhotoGeometry &g, const std::optional<KyColor> &frameColor,
                                          const std::optional<KyColor> &shadowColor)
{
    const Rect frameRect(g.frameRect());
    const Color fc = filterColor(frameColor);
    Image frame = KyCoreUtils::emptyCoreImageWithExtentAndColor(frameRect, fc);
    const double r = g.shadowRadius;
    if (r > 1) {
        // The frame's silhouette (a rectangle of the frame colour's opacity) recoloured and blurred.
        const Image shadow =
            CorePhotoShadow::imageForRect(frameRect, shadowColor.value_or(KyColor{0, 0, 0, 0}), fc.alpha, r);
        frame = g.F > 1 ? KyCoreUtils::composeImageOverImage(frame, shadow) : shadow;
    } else if (g.F < 1) {
        frame = KyCoreUtils::emptyCoreImageWithExtent(frameRect);
    }
    return frame;
}

Image CorePhotoRendering::croppedPicture(const Image &picture, const PhotoGeometry &g, float zoom, float panX,
                                         float panY)
{
    const Rect box(0, 0, g.w, g.h);
    AffineTransform t = KyCoreUtils::transformForScaleImageInRectFillFactor(picture, box, zoom);
    const Rect e = picture.extent();
    // The picture's size under t (the linear part only).
    const double sw = t.m11 * e.width + t.m21 * e.height;
    const double sh = t.m12 * e.width + t.m22 * e.height;
    auto overflow = [](double v) { return std::isnan(v) ? 0.0 : std::max(0.0, v); };
    const double ox = overflow((sw - g.w) / 2);
    const double oy = overflow((sh - g.h) / 2);
    t.appendTransform(AffineTransform::translation(-ox * panX, -oy * panY));
    return picture.transformed(KyCoreUtils::fromNSTransform(t)).cropped(box);
}

Image CorePhotoRendering::effectedPicture(const Image &picture, const Value &effects, const Rect &region)
{
    return KyCoreUtils::cropImageToRect(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects, region),
                                        region);
}

Image CorePhotoRendering::pictureOverFrame(const Image &picture, const Image &frame, const PhotoGeometry &g)
{
    const Image backing = KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, g.w, g.h), Color(0, 0, 0, 1));
    return KyCoreUtils::composeImageOverImage(picture, KyCoreUtils::composeImageOverImage(backing, frame));
}

std::string CorePhotoRendering::captionText(const std::string &caption)
{
    const bool blank = std::all_of(caption.begin(), caption.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
    return blank ? std::string(" ") : caption;
}

std::string CorePhotoRendering::captionShown(const std::string &text, const std::string &fontName,
                                             const PhotoGeometry &g, const CaptionPlace &place)
{
    const int fs = std::clamp(g.captionFontSize, 2, kMaxCaptionFontSize);
    const QFont font = TextRenderer::font(QString::fromStdString(fontName), fs);
    const QFontMetricsF metrics(font);
    const double lineHeight = std::max(1.0, metrics.ascent() + metrics.descent());
    const double gap = metrics.xHeight() / 4; // as the drawn lines: a quarter of an "o"

    // The caption's area in the text's pixels at the smallest size a line is drawn, and its turn.
    const Rect strip = captionStripBox(g, place.size);
    const double scale = kMinCaptionLineShare * strip.height / lineHeight;
    double areaW = strip.width, areaH = strip.height, turn = 0;
    if (place.onPicture) {
        const double f = onPictureShare(place.size);
        areaW = g.outerW * f;
        areaH = g.outerH * f;
        turn = onPictureTurn(place.position) * std::numbers::pi / 180;
    }
    // A print without a usable area (none, or degenerate) gets the text bitmap's own bound.
    const auto usable = [](double v) { return std::isfinite(v) && v > 0 ? v : kMaxCaptionPixels; };
    const double BW = usable(areaW / scale), BH = usable(areaH / scale);
    const double c = std::abs(std::cos(turn)), s = std::abs(std::sin(turn));
    const double slack = 1 + 1e-9;
    const auto fits = [&](double w, double h) { return w * c + h * s <= BW * slack && w * s + h * c <= BH * slack; };
    // A glyph narrower than a sixteenth of the font size draws next to nothing: a line holds no
    // more characters than this.
    const auto charsFor = [&](double width) {
        return qsizetype(std::clamp(width / (fs / 16.0) + 1, 1.0, double(kMaxCaptionChars)));
    };

    // The whole text, when its lines fit: drawn as ever. Measured with the font's advances, and
    // no further than a line or a count of lines that cannot fit anyway.
    const QString all = QString::fromStdString(text);
    const qsizetype longestLine = charsFor(std::max(BW, BH));
    {
        bool whole = true;
        double width = 0;
        int lines = 0;
        for (qsizetype at = 0; whole;) {
            qsizetype end = all.indexOf(QLatin1Char('\n'), at);
            if (end < 0)
                end = all.size();
            if (++lines > kMaxCaptionLines || end - at > longestLine)
                whole = false;
            else
                width = std::max(width, metrics.horizontalAdvance(all.mid(at, end - at)));
            if (end == all.size())
                break;
            at = end + 1;
        }
        if (whole && fits(width, lines * lineHeight + (lines - 1) * gap))
            return text;
    }

    // How many lines, and how wide, show the most text in the area at the smallest size.
    int shownLines = 1;
    double lineWidth = std::min(BW, BH);
    for (int lines = 1; lines <= kMaxCaptionLines; ++lines) {
        const double h = lines * lineHeight + (lines - 1) * gap;
        if (h * s > BW * slack || h * c > BH * slack)
            break;
        double w = std::numeric_limits<double>::infinity();
        if (c > 1e-9)
            w = std::min(w, (BW - h * s) / c);
        if (s > 1e-9)
            w = std::min(w, (BH - h * c) / s);
        if (lines * w > shownLines * lineWidth) {
            shownLines = lines;
            lineWidth = w;
        }
    }

    // The lines broken to that width, paragraph by paragraph; the last one takes the rest, elided.
    // A paragraph is laid out a piece at a time, as much as twice the lines still wanted hold at
    // the font's average width: the lines kept are the paragraph's own when two more follow them in
    // the piece (the text that decides their breaks lies in it); otherwise a piece twice as long,
    // up to lineChars characters for each line shown.
    const qsizetype lineChars = charsFor(lineWidth);
    const double perLine = lineWidth / std::max(1.0, metrics.averageCharWidth());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList shown;
    qsizetype at = 0;
    while (shown.size() < shownLines - 1 && at <= all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = all.size();
        const qsizetype most = std::min(end - at, lineChars * shownLines);
        const qsizetype wanted = shownLines - 1 - shown.size();
        qsizetype piece = std::min(most, qsizetype(2 * double(wanted + 2) * perLine) + 1);
        for (;;) {
            const QString paragraph = all.mid(at, piece);
            QTextLayout layout(paragraph, font);
            layout.setTextOption(option);
            layout.beginLayout();
            QStringList lines;
            qsizetype following = -1; // where the line after the ones kept starts
            int after = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(lineWidth);
                if (lines.size() < wanted) {
                    lines << paragraph.mid(line.textStart(), line.textLength());
                    continue;
                }
                if (following < 0)
                    following = line.textStart();
                if (++after == 2)
                    break;
            }
            layout.endLayout();
            if (after < 2 && piece < most) {
                piece = std::min(most, 2 * piece);
                continue;
            }
            shown << lines;
            // Where the following line starts: the next line, the next paragraph, or the part of
            // this one not laid out.
            at = following >= 0 ? at + following : piece < end - at ? at + piece : end + 1;
            break;
        }
    }
    if (at <= all.size()) {
        // As much of the rest as fills the line, or lineChars characters of it.
        qsizetype piece = std::min(lineChars, qsizetype(2 * perLine) + 1);
        const auto restOf = [&] { return all.mid(at, piece).replace(QLatin1Char('\n'), QLatin1Char(' ')); };
        QString rest = restOf();
        while (piece < lineChars && at + piece < all.size() && metrics.horizontalAdvance(rest) <= lineWidth) {
            piece = std::min(lineChars, 2 * piece);
            rest = restOf();
        }
        QString last = metrics.elidedText(rest, Qt::ElideRight, lineWidth);
        // Text left past what was measured: the ellipsis says so even when the part measured fits.
        if (last == rest && at + piece < all.size())
            last = metrics.elidedText(rest, Qt::ElideRight, metrics.horizontalAdvance(rest) - 1);
        shown << last;
    }
    for (QString &line : shown) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    }
    return shown.join(QLatin1Char('\n')).toStdString();
}

CorePhotoRendering::CaptionDrawing CorePhotoRendering::captionDrawing(const std::string &text,
                                                                      const std::string &fontName, int fontSize,
                                                                      const std::optional<KyColor> &color, bool threeD,
                                                                      bool shadow, const PhotoGeometry &g,
                                                                      const CaptionPlace &place)
{
    const QFont font = TextRenderer::font(QString::fromStdString(fontName), std::clamp(fontSize, 2, kMaxCaptionFontSize));
    const QString qtext = QString::fromStdString(text);
    const Color c = filterColor(color);
    const auto textImage = [&](const KyCoreUtils::TextScale &how) {
        return threeD ? KyCoreUtils::imageWith3DTextColorFontShadow(qtext, c, font, shadow, how)
                      : KyCoreUtils::imageWithTextColorFontShadow(qtext, c, font, shadow, how);
    };
    // The text's extent at the font's size, drawn nowhere, is placed first: the scale of its
    // placement is the one the text is drawn at, and what is left of the placement (a move, and
    // on the picture a turn) is the drawn text's.
    const Rect atFont = textImage({1, true, {}}).extent();
    if (atFont.isEmpty() || atFont.isInfinite())
        return {textImage({1, true, {}}), {}}; // nothing to draw, or none at all (embossed text without its shading)
    const AffineTransform place1 = captionPlacement(atFont, g, place);
    const double shown = std::sqrt(std::abs(place1.determinant()));
    if (!std::isfinite(shown) || !(shown > 0))
        return {Image::empty(), {}}; // a place without size shows nothing
    const double scale = std::min(shown, kMaxCaptionPixels / std::max(atFont.width, atFont.height));
    AffineTransform rest = AffineTransform::scaling(1 / scale, 1 / scale).appended(place1);
    // Upright (a turn of a hair counts as none): drawn on the print's pixels, the part of a pixel
    // of the move drawn into the text and the rest a move by whole pixels.
    const double tolerance = 1e-9;
    if (std::abs(rest.m11 - 1) < tolerance && std::abs(rest.m22 - 1) < tolerance && std::abs(rest.m12) < tolerance &&
        std::abs(rest.m21) < tolerance && std::abs(rest.tX) < 1e15 && std::abs(rest.tY) < 1e15) {
        const double x = std::floor(rest.tX), y = std::floor(rest.tY);
        return {textImage({scale, false, QPointF(rest.tX - x, rest.tY - y)}), AffineTransform::translation(x, y)};
    }
    return {textImage({scale, false, {}}), rest};
}

Image CorePhotoRendering::placedCaption(const CaptionDrawing &caption, const PhotoGeometry &g, const CaptionPlace &place)
{
    if (caption.drawn.isNull() || caption.drawn.extent().isEmpty())
        return caption.drawn;
    const Image placed = KyCoreUtils::transformImageWithTransform(caption.drawn, caption.placement);
    return place.onPicture ? placed : KyCoreUtils::cropImageToRect(placed, captionStripBox(g, place.size));
}

Rect CorePhotoRendering::captionStripBox(const PhotoGeometry &g, float captionSize)
{
    const double k = captionSize / 2.0 + 0.5;
    const double tw = g.F * k;
    const double th = (g.strip / 2.0 + g.F / 2.0) * k;
    return Rect(-tw / 2, -3.0 * g.strip / 4 - g.F / 4.0 - th / 2, (g.outerW - g.F) + tw, g.strip / 2.0 + th);
}

namespace {

// The transform that fits a rectangle into `box`, centred, keeping its proportions.
AffineTransform fitted(const Rect &r, const Rect &box)
{
    return KyCoreUtils::transformForScaleImageInRectFillFactor(KyCoreUtils::emptyCoreImageWithExtent(r), box, 0);
}

// The transform that moves a rectangle's centre onto the origin.
AffineTransform centred(const Rect &r) { return AffineTransform::translation(-r.midX(), -r.midY()); }

} // namespace

AffineTransform CorePhotoRendering::captionPlacement(const Rect &text, const PhotoGeometry &g, const CaptionPlace &place)
{
    if (!place.onPicture)
        return fitted(text, captionStripBox(g, place.size));

    const double p = place.position;
    const double outerW = g.outerW, outerH = g.outerH, F = g.F;
    // Fitted to the print, turned about its centre, fitted into its share of the print.
    AffineTransform t = fitted(text, Rect(0, 0, outerW, outerH));
    t.appendTransform(centred(t.mapRect(text)));
    t.appendTransform(AffineTransform::rotationDegrees(onPictureTurn(p)));
    const double f = onPictureShare(place.size);
    t.appendTransform(fitted(t.mapRect(text), Rect(0, 0, outerW * f, outerH * f)));
    t.appendTransform(centred(t.mapRect(text)));
    const Rect E = t.mapRect(text);

    // Into the corner of the frame rectangle that the position points at.
    double dx = 0, dy = 0;
    if (p < 90 || p > 270)
        dy += outerH - E.height / 2 - F / 2;
    else
        dy += E.height / 2 - F / 2;
    if (p >= 0 && p < 180)
        dx += outerW - E.width / 2 - F / 2;
    else
        dx += E.width / 2 - F / 2;

    // Then along the side towards its middle, 1/40 of the free space per degree.
    const double freeX = outerW - E.width, freeY = outerH - E.height;
    if (p >= 0 && p <= 20)
        dx += -freeX / 40 * (20 - p);
    if (p >= 340)
        dx += freeX / 40 * (p - 340);
    if (p >= 160 && p < 180)
        dx += -freeX / 40 * (p - 160);
    if (p >= 180 && p < 200)
        dx += freeX / 40 * (20 - (p - 180));
    if (p >= 70 && p < 90)
        dy += -freeY / 40 * (p - 70);
    if (p >= 90 && p < 110)
        dy += freeY / 40 * (20 - (p - 90));
    if (p > 270 && p < 290)
        dy += -freeY / 40 * (20 - (p - 270));
    if (p >= 250 && p <= 270)
        dy += freeY / 40 * (p - 250);
    t.appendTransform(AffineTransform::translation(dx, dy));
    return t;
}

AffineTransform CorePhotoRendering::placement(const PhotoGeometry &g)
{
    return AffineTransform::translation(-g.w / 2.0, -g.h / 2.0)
        .appended(AffineTransform::rotationDegrees(g.rotation))
        .appended(AffineTransform::translation(g.cx, g.cy));
}

Rect CorePhotoRendering::uprightInside(const Rect &r, const AffineTransform &t)
{
    if (r.isEmpty() || r.isInfinite())
        return {};
    // Half sides a, b of r, turned: the upright rectangle of half sides p, q about the same centre
    // lies inside when p C + q S <= a and p S + q C <= b (C, S: the turn's |cos| and |sin|). The
    // largest has one of those bounds alone binding at its best, or both.
    const double a = r.width / 2, b = r.height / 2;
    const double C = std::abs(t.m11), S = std::abs(t.m12);
    const bool turn = std::abs(t.m11 * t.m11 + t.m12 * t.m12 - 1) < 1e-9 &&
                      std::abs(t.m21 * t.m21 + t.m22 * t.m22 - 1) < 1e-9 && std::abs(t.m11 * t.m21 + t.m12 * t.m22) < 1e-9;
    if (!turn)
        return {}; // scaled or sheared (NaN too)
    const double slack = 1e-9 * (a + b);
    auto fits = [&](double p, double q) {
        return p >= 0 && q >= 0 && p * C + q * S <= a + slack && p * S + q * C <= b + slack;
    };
    double bestP = 0, bestQ = 0;
    auto consider = [&](double p, double q) {
        if (std::isfinite(p) && std::isfinite(q) && fits(p, q) && p * q > bestP * bestQ) {
            bestP = p;
            bestQ = q;
        }
    };
    if (C > 0 && S > 0) {
        consider(a / (2 * C), a / (2 * S));
        consider(b / (2 * S), b / (2 * C));
    }
    const double det = C * C - S * S;
    if (std::abs(det) > 1e-12)
        consider((a * C - b * S) / det, (b * C - a * S) / det);
    if (!(bestP > 0 && bestQ > 0))
        return {};
    // Shrunk by a hair against the rounding of the turn.
    bestP = std::max(0.0, bestP - 1e-6 * (1 + bestP));
    bestQ = std::max(0.0, bestQ - 1e-6 * (1 + bestQ));
    const Point c = t.map({r.midX(), r.midY()});
    return Rect(c.x - bestP, c.y - bestQ, 2 * bestP, 2 * bestQ);
}

namespace {
std::atomic<bool> eightBitRenderings{false};
} // namespace

void CorePhotoRendering::keepRenderingsAtEightBits() { eightBitRenderings.store(true); }

Image CorePhotoRendering::rasterized(const Image &composed)
{
    const Rect e = composed.extent();
    if (composed.isNull() || e.isInfinite() || e.isEmpty() || e.width * e.height > kMaxRasterPixels)
        return composed;
    ImageAccumulator acc(e, eightBitRenderings.load() ? ImageAccumulator::PixelFormat::RGBA8
                                                      : ImageAccumulator::PixelFormat::RGBA16);
    acc.setImage(composed);
    return acc.image();
}

Image CorePhotoRendering::onPixelGrid(const Image &composed)
{
    const Rect e = composed.extent();
    if (composed.isNull() || e.isInfinite() || e.isEmpty() || e.width * e.height > kMaxRasterPixels)
        return composed;
    // A crop is a layer the placement does not reach through: it draws the crop's pixels first.
    // Over nothing of the whole-pixel extent, which is the rasterised rendering's extent too.
    const Rect pixels = PixelRect::enclosing(e).toRect();
    const Image whole = composed.compositedOver(KyCoreUtils::emptyCoreImageWithExtent(pixels));
    return Image(std::make_shared<CropNode>(whole.node(), pixels));
}

Image CorePhotoRendering::placed(const Image &composed, const PhotoGeometry &g, float alpha)
{
    Image image = KyCoreUtils::transformImageWithTransform(composed, placement(g));
    if (alpha < 1)
        image = KyCoreUtils::composeImageOverImageWithFactor(
            image, KyCoreUtils::emptyCoreImageWithExtent(image.extent()), alpha);
    return image;
}

} // namespace vistrel
