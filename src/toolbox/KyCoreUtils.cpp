/*
 * Builds image recipes from the engine's named filters. Loading goes through ImageIO, from a
 * bundle's resource folder or from a local file. Each transform helper pairs a maker of the
 * transform with its application through CIAffineTransform. Composition either composites
 * directly, returns one input when the other is null, or configures a new or reused
 * KyCoreCompositionFilter. Text images start as TextRenderer lines: flat text gets a faded black
 * shadow that is blurred and offset, and embossed text is a height field from a white mask, shaded
 * by the shading-ball texture tinted with the colour. Export renders through one static context.
 */
#include "toolbox/KyCoreUtils.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "platform/image/ImageIO.h"
#include "platform/image/TextRenderer.h"
#include "toolbox/KyCoreCompositionFilter.h"
#include "toolbox/KyCoreTextures.h"
#include "toolbox/KyImageAccumulator.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cmath>

namespace vistrel {

namespace {

// Only joins the folder and the name with "/" and checks nothing. A missing file shows up later,
// when ImageIO gives none.
QString resourceFile(const Bundle &bundle, const QString &name)
{
    return QString::fromStdString(bundle.resourcePath()) + "/" + name;
}

// The one context of the exports (created once, safe for exports from several threads at once).
// It keeps no pixels between renders, so nothing of one export outlives it.
Context &exportContext()
{
    // A function-local static is built on the first call, and C++ makes that first construction
    // happen once even when threads race.
    static Context context(0);
    return context;
}

// Text shadows: the flat text (`text`, drawn in an opaque colour at `points` to the pixel) in
// black, faded to `alpha`, blurred and moved down-right.
Image textShadow(const Image &text, double points, double alpha)
{
    // The zero vectors for red, green and blue turn every pixel black. The alpha vector scales the
    // source alpha, so an opaque pixel ends at `alpha`.
    const Vector none{0, 0, 0, 0};
    Image shadow = Filter::apply("CIColorMatrix", {{"inputImage", text},
                                                   {"inputRVector", none},
                                                   {"inputGVector", none},
                                                   {"inputBVector", none},
                                                   {"inputAVector", Vector{0, 0, 0, alpha}}});
    // Blur and offset scale with the point size. At 20 points: blur radius 0.8, moved 0.6 right
    // and 0.6 down, since y points up.
    shadow = Filter::apply("CIGaussianBlur", {{"inputImage", shadow}, {"inputRadius", points * 0.04}});
    return KyCoreUtils::moveImageByXByY(shadow, points * 0.03, -points * 0.03);
}

// The lines of `text` in `color` as `how` tells (TextRenderer::drawLines), a quarter of an "o" apart.
Image textLines(const QString &text, const Color &color, const QFont &font, const KyCoreUtils::TextScale &how)
{
    // The gap between lines is a quarter of the height of an "o". An "o" 12 high gives a gap of 3.
    const double gap = TextRenderer::measure(QStringLiteral("o"), font).height / 4.0;
    const QStringList lines = KyCoreUtils::lines(text);
    if (!how.extentOnly)
        return TextRenderer::drawLines(lines, font, color, gap, how.scale, how.offset);
    const Rect extent = TextRenderer::linesExtent(lines, font, gap, how.scale, how.offset);
    // With extentOnly, a clear image of the drawn extent lets callers fit text without drawing it.
    // An empty extent gives Image::empty() instead of a cropped constant colour.
    return extent.isEmpty() ? Image::empty() : KyCoreUtils::emptyCoreImageWithExtent(extent);
}

// The height of embossed text's top above its edges (CIShadedMaterial's scale) at the font's size.
constexpr double kEmbossHeight = 10.0;

} // namespace

// ── Loading ──

QImage KyCoreUtils::bundleImageWithName(const Bundle &bundle, const QString &name)
{
    // Gives the widget picture (QImage) through decode, while bundleCIImageWithName gives an
    // engine Image through read.
    return ImageIO::decode(resourceFile(bundle, name));
}

Image KyCoreUtils::bundleCIImageWithName(const Bundle &bundle, const QString &name)
{
    return ImageIO::read(resourceFile(bundle, name));
}

QImage KyCoreUtils::bundleImageWithName(const QString &name) { return bundleImageWithName(Bundle::main(), name); }

Image KyCoreUtils::bundleCIImageWithName(const QString &name) { return bundleCIImageWithName(Bundle::main(), name); }

Image KyCoreUtils::importImageFromUrl(const QUrl &url)
{
    // Only file URLs can be read. Any other scheme is logged and gives a null Image.
    if (!url.isLocalFile()) {
        Log::logf("image: cannot read \"%s\": not a file URL", qPrintable(url.toString()));
        return {};
    }
    return ImageIO::read(url.toLocalFile());
}

// ── Export ──

void KyCoreUtils::exportImageToURLTransparantQuality(const Image &image, const QUrl &url, bool transparent,
                                                      float quality)
{
    // Checked before the URL, so a null image returns without logging anything.
    if (image.isNull())
        return;
    if (!url.isLocalFile()) {
        Log::write("problems creating image destination");
        return;
    }
    // A quality of exactly 0 asks for ImageIO's default. Any other value is passed on unchanged.
    const double q = quality == 0.0f ? ImageIO::kDefaultJpegQuality : double(quality);
    // The transparent flag alone picks the format: PNG keeps alpha, JPEG is written otherwise.
    switch (ImageIO::write(image, url.toLocalFile(), transparent ? ImageIO::Format::PNG : ImageIO::Format::JPEG, q,
                           &exportContext())) {
    case ImageIO::WriteStatus::Written:
        break;
    case ImageIO::WriteStatus::CannotCreate:
        Log::write("problems creating image destination");
        break;
    // Both of these outcomes log the same message.
    case ImageIO::WriteStatus::NothingToWrite:
    case ImageIO::WriteStatus::CannotWrite:
        Log::write("problems writing JPEG file");
        break;
    }
}

void KyCoreUtils::exportImageToURLTransparant(const Image &image, const QUrl &url, bool transparent)
{
    exportImageToURLTransparantQuality(image, url, transparent, 0.0f);
}

void KyCoreUtils::exportImageToURL(const Image &image, const QUrl &url)
{
    // Passes 0.85 explicitly, not 0, so it does not rely on ImageIO's default.
    exportImageToURLTransparantQuality(image, url, false, 0.85f);
}

void KyCoreUtils::exportTransparantImageToURL(const Image &image, const QUrl &url)
{
    exportImageToURLTransparantQuality(image, url, true, 0.0f);
}

// ── Conversions ──

Rect KyCoreUtils::unionRectWithRect(const Rect &a, const Rect &b)
{
    // Only width decides emptiness, so a rectangle of width 10 and height 0 still joins the union.
    if (a.width == 0 && b.width == 0)
        return {};
    if (a.width == 0)
        return b;
    if (b.width == 0)
        return a;
    // The union is the bounding box of both. For example, {0,0,10,10} and {5,-5,10,10} give x0 0,
    // y0 -5, x1 15, y1 10, which is {0,-5,15,15}.
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

QImage KyCoreUtils::imageFromCoreImage(const Image &image)
{
    const Rect e = image.extent();
    // In these cases a transparent 10 x 10 picture is returned, so callers get a non-null QImage
    // instead of a failed render.
    if (image.isNull() || e.width == 0 || e.isInfinite() || e.isEmpty()) {
        QImage blank(10, 10, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }
    return Context::shared().createQImage(image, e, QImage::Format_ARGB32_Premultiplied);
}

// Empty parts are kept: "a\n" gives "a" and "", so a trailing line feed adds an empty line.
QStringList KyCoreUtils::lines(const QString &text) { return text.split(QLatin1Char('\n')); }

// ── Transforms ──

AffineTransform KyCoreUtils::transformForMoveImageByXByY(const Image &, double x, double y)
{
    // A plain translation by (x, y), whatever the image's extent.
    return AffineTransform::translation(x, y);
}

Image KyCoreUtils::moveImageByXByY(const Image &image, double x, double y)
{
    return transformImageWithTransform(image, transformForMoveImageByXByY(image, x, y));
}

AffineTransform KyCoreUtils::transformForMoveImageToOrigin(const Image &image)
{
    const Rect e = image.extent();
    // Moves the lower-left corner to (0, 0). An extent starting at (30, -12) gives a translation
    // of (-30, 12).
    return AffineTransform::translation(-e.x, -e.y);
}

Image KyCoreUtils::moveImageToOrigin(const Image &image)
{
    return transformImageWithTransform(image, transformForMoveImageToOrigin(image));
}

AffineTransform KyCoreUtils::transformForMoveImageCenterToOrigin(const Image &image)
{
    const Rect e = image.extent();
    // Moves the extent's midpoint to (0, 0). The extent {10,20,100,50} gives a translation of
    // (-60, -45).
    return AffineTransform::translation(-e.x - e.width / 2, -e.y - e.height / 2);
}

Image KyCoreUtils::moveImageCenterToOrigin(const Image &image)
{
    return transformImageWithTransform(image, transformForMoveImageCenterToOrigin(image));
}

AffineTransform KyCoreUtils::transformForScaleImageBy(const Image &, double factor)
{
    return AffineTransform::scaling(factor, factor);
}

Image KyCoreUtils::scaleImageBy(const Image &image, double factor)
{
    return transformImageWithTransform(image, transformForScaleImageBy(image, factor));
}

AffineTransform KyCoreUtils::transformForFlipImageVertically(const Image &, bool vertically)
{
    // true mirrors y through scaling (1, -1). false mirrors x through scaling (-1, 1).
    return vertically ? AffineTransform::scaling(1, -1) : AffineTransform::scaling(-1, 1);
}

Image KyCoreUtils::flipVertically(const Image &image, bool vertically)
{
    // Mirroring puts the extent on the far side of an axis: {0,0,100,50} flipped vertically
    // becomes {0,-50,100,50}. Moving to the origin brings it back to (0, 0).
    return moveImageToOrigin(transformImageWithTransform(image, transformForFlipImageVertically(image, vertically)));
}

Image KyCoreUtils::rotateImageBy(const Image &image, double degrees)
{
    // The rotation is about (0, 0), so an image whose centre is elsewhere also moves.
    return transformImageWithTransform(image, AffineTransform::rotationDegrees(degrees));
}

Image KyCoreUtils::transformImageWithTransform(const Image &image, const std::optional<AffineTransform> &transform)
{
    // Missing inputs are logged but the filter is still built.
    if (image.isNull())
        Log::write("transformImage image is null");
    if (!transform)
        Log::write("composeImage transform is null");
    auto f = Filter::filterWithName("CIAffineTransform");
    f->setValueForKey(image, "inputImage");
    // Without a transform, inputTransform is not set and the filter's own default applies.
    if (transform)
        f->setValueForKey(*transform, "inputTransform");
    return f->outputImage();
}

AffineTransform KyCoreUtils::transformForScaleImageInRectFillFactor(const Image &image, const Rect &rect,
                                                                     double fillFactor)
{
    const Rect e = image.extent();
    // Per-axis factors, then the smaller factor fits and the larger one fills. An image of 200x100
    // in a rect of 100x100 gives sx 0.5 and sy 1, so fit is 0.5 and fill is 1.
    const double sx = rect.width / e.width, sy = rect.height / e.height;
    const double fit = std::min(sx, sy), fill = std::max(sx, sy);
    // Up to 1, fillFactor blends fit into fill: 0 gives 0.5, 0.5 gives 0.75 and 1 gives 1 in the
    // example. Above 1, it multiplies fill, so 2 gives 2.
    double s = fillFactor <= 1.0 ? (1.0 - fillFactor) * fit + fillFactor * fill : fill * fillFactor;
    // A zero width or height divides by zero and gives infinity or NaN.
    if (!std::isfinite(s))
        s = 1.0; // an image without size has nothing to scale
    const AffineTransform t1 = transformForMoveImageToOrigin(image);
    const Image moved = image.transformed(t1);
    const AffineTransform t2 = transformForScaleImageBy(moved, s);
    // The scaled size is measured after the move, so the centring below uses the image's final
    // size.
    const Rect scaled = t2.mapRect(moved.extent());
    // Centres the scaled image in rect. At scale 0.5 the image is 100x50, so a rect {0,0,100,100}
    // gives a translation of (0, 25).
    const AffineTransform t3 = AffineTransform::translation((rect.width - scaled.width) / 2 + rect.x,
                                                            (rect.height - scaled.height) / 2 + rect.y);
    AffineTransform t;
    // The parts are appended in the order they were computed: origin, then scale, then centre.
    // t3's offset assumes the image has already been moved and scaled.
    t.appendTransform(t1);
    t.appendTransform(t2);
    t.appendTransform(t3);
    return t;
}

Image KyCoreUtils::scaleImageInRectFillFactorCrop(const Image &image, const Rect &rect, double fillFactor, bool crop)
{
    Image out = transformImageWithTransform(image, transformForScaleImageInRectFillFactor(image, rect, fillFactor));
    // With crop, whatever a filling scale pushes past rect is cut off.
    return crop ? cropImageToRect(out, rect) : out;
}

AffineTransform KyCoreUtils::transformForScaleImageInRectFill(const Image &image, const Rect &rect, bool fill)
{
    // fill true is a fillFactor of 1 (cover), false is 0 (fit).
    return transformForScaleImageInRectFillFactor(image, rect, fill ? 1.0 : 0.0);
}

Image KyCoreUtils::scaleImageInRectFillCrop(const Image &image, const Rect &rect, bool fill, bool crop)
{
    return scaleImageInRectFillFactorCrop(image, rect, fill ? 1.0 : 0.0, crop);
}

Image KyCoreUtils::scaleImageToFitInRect(const Image &image, const Rect &rect)
{
    return scaleImageInRectFillCrop(image, rect, false, true);
}

Image KyCoreUtils::scaleImageToFillRect(const Image &image, const Rect &rect)
{
    return scaleImageInRectFillCrop(image, rect, true, true);
}

Image KyCoreUtils::cropImageToRect(const Image &image, const Rect &rect)
{
    auto f = Filter::filterWithName("CICrop");
    f->setValueForKey(image, "inputImage");
    f->setValueForKey(Vector::fromRect(rect), "inputRectangle");
    return f->outputImage();
}

// ── Composition ──

Image KyCoreUtils::composeImageOverImageWithFactorTransformWithinBoundsReuseFilter(
    const Image &image, const Image &background, float factor, const std::optional<AffineTransform> &transform,
    const Rect &, const std::shared_ptr<KyCoreCompositionFilter> &reuseFilter)
{
    if (image.isNull())
        Log::write("composeImage image is null");
    if (background.isNull())
        Log::write("composeImage backgroundImage is null");
    // The bounds argument never limits the composition.
    if (factor == 1.0f && !transform)
        return image.compositedOver(background);
    // These null checks come after the shortcut above, so with factor 1 and no transform a null
    // input still goes to compositedOver. Here a null input returns the other input unchanged,
    // ignoring factor and transform.
    if (image.isNull())
        return background;
    if (background.isNull())
        return image;
    // A zero-width background with no fade and an identity transform leaves just the image.
    if (background.extent().width == 0 && factor == 1.0f && transform && transform->isIdentity())
        return image;
    std::shared_ptr<KyCoreCompositionFilter> filter = reuseFilter;
    // A new filter gets each input set by key. A passed-in filter is reconfigured in place with
    // these inputs in one update call.
    if (!filter) {
        filter = std::make_shared<KyCoreCompositionFilter>();
        filter->setValueForKey(image, "inputImage");
        filter->setValueForKey(background, "inputBackgroundImage");
        filter->setValueForKey(double(factor), "inputFactor");
        if (transform)
            filter->setValueForKey(*transform, "inputTransform");
    } else {
        filter->updateImageWithInputImageBackgroundImageFactorTransformBounds(image, background, double(factor),
                                                                             transform, std::nullopt);
    }
    return filter->outputImage();
}

Image KyCoreUtils::composeImageOverImageWithFactorTransformWithinBounds(const Image &image, const Image &background,
                                                                        float factor,
                                                                        const std::optional<AffineTransform> &transform,
                                                                        const Rect &bounds)
{
    return composeImageOverImageWithFactorTransformWithinBoundsReuseFilter(image, background, factor, transform,
                                                                           bounds, nullptr);
}

Image KyCoreUtils::composeImageOverImageWithFactorTransform(const Image &image, const Image &background, float factor,
                                                            const std::optional<AffineTransform> &transform)
{
    // Passes an empty Rect, since the bounds never limit the composition.
    return composeImageOverImageWithFactorTransformWithinBounds(image, background, factor, transform, Rect());
}

Image KyCoreUtils::composeImageOverImageWithFactor(const Image &image, const Image &background, float factor)
{
    return composeImageOverImageWithFactorTransform(image, background, factor, std::nullopt);
}

Image KyCoreUtils::composeImageOverImage(const Image &image, const Image &background)
{
    // A factor of 1 with no transform takes the direct compositedOver path.
    return composeImageOverImageWithFactor(image, background, 1.0f);
}

Image KyCoreUtils::composeImageOverImageWithFilter(const Image &image, const Image &background,
                                                   const QString &filterName)
{
    if (image.isNull())
        Log::write("composeImage image is null");
    // A null background returns the image before the filter is looked up. An unknown filter name
    // gives a null Image.
    if (background.isNull()) {
        Log::write("composeImage backgroundImage is null");
        return image;
    }
    auto f = Filter::filterWithName(filterName.toStdString());
    if (!f)
        return {};
    // Defaults are set first, so they cannot overwrite the two inputs set after them.
    f->setDefaults();
    f->setValueForKey(image, "inputImage");
    f->setValueForKey(background, "inputBackgroundImage");
    return f->outputImage();
}

// ── Generated images ──

Image KyCoreUtils::imageWithColor(const Color &color)
{
    // Uncropped. Callers such as the embossed text crop it to the extent they need.
    return Filter::apply("CIConstantColorGenerator", {{"inputColor", color}});
}

Image KyCoreUtils::emptyCoreImageWithExtentAndColor(const Rect &extent, const Color &color)
{
    return Image::constantColor(color).cropped(extent);
}

Image KyCoreUtils::emptyCoreImageWithExtent(const Rect &extent)
{
    // Clear black, (0,0,0,0), gives a transparent image of that extent.
    return emptyCoreImageWithExtentAndColor(extent, Color(0, 0, 0, 0));
}

// An empty Rect gives an image with an empty extent.
Image KyCoreUtils::emptyCoreImage() { return emptyCoreImageWithExtent(Rect()); }

Image KyCoreUtils::flattenCoreImageForChooser(const Image &image)
{
    if (image.isNull())
        return Image::empty();
    // An image without bounds cannot be given an accumulator, so it is logged and returned as it
    // is.
    if (image.extent().isInfinite()) {
        Log::write("flattenCoreImageForChooser: an infinite image cannot be flattened");
        return image;
    }
    // Draws the recipe into an accumulator of its extent at 16 bits per channel and returns the
    // accumulator's image.
    KyImageAccumulator acc(image.extent(), ImageAccumulator::PixelFormat::RGBA16);
    acc.setImage(image);
    return acc.image();
}

Image KyCoreUtils::screenshot(int)
{
    // qobject_cast rejects a plain QCoreApplication, which cannot grab screens.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::screens().isEmpty())
        return {};
    QRect desktop;
    // The desktop is the union of all screen geometries and may start at negative coordinates.
    // Screens at (-1920,0,1920,1080) and (0,0,2560,1440) give a desktop of (-1920,0,4480,1440).
    for (QScreen *s : QGuiApplication::screens())
        desktop = desktop.united(s->geometry());
    QImage all(desktop.size(), QImage::Format_ARGB32_Premultiplied);
    // Parts of the desktop that no screen covers stay black.
    all.fill(Qt::black);
    {
        // The painter's scope ends before the picture is converted, so all drawing is finished
        // when fromQImage reads it.
        QPainter p(&all);
        for (QScreen *s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            // Offsets are relative to the desktop's corner. In the example the second screen is
            // drawn at (1920, 0).
            p.drawPixmap(g.topLeft() - desktop.topLeft(), s->grabWindow(0));
        }
    }
    return Image::fromQImage(all);
}

Image KyCoreUtils::screenshot()
{
    return screenshot(0);
}

// ── Text and shadows ──

Image KyCoreUtils::imageWithTextColorFontShadow(const QString &text, const Color &color, const QFont &font, bool shadow,
                                                const TextScale &how)
{
    const Image textImage = textLines(text, color, font, how);
    // The point size at the drawn scale. 12 points at scale 1 is p = 12, so the shadow offset is
    // 0.36.
    const double p = TextRenderer::pointSize(font) * how.scale;
    // No shadow when the offset would be 0.01 or less (p up to about 0.33), when p is not a
    // number, or when there is no text. The negated comparison also catches NaN.
    if (!shadow || !(p * 0.03 > 0.01) || textImage.extent().isEmpty())
        return textImage;
    // The shadow is the same lines, recoloured.
    return composeImageOverImage(textImage, textShadow(textImage, p, 0.85));
}

Image KyCoreUtils::imageWithTextColorFontShadow(const QString &text, const Color &color, const QFont &font, bool shadow)
{
    // The default TextScale has scale 1, no offset, and draws the text.
    return imageWithTextColorFontShadow(text, color, font, shadow, TextScale{});
}

Image KyCoreUtils::imageWith3DTextColorFontShadow(const QString &text, const Color &color, const QFont &font,
                                                  bool shadow)
{
    return imageWith3DTextColorFontShadow(text, color, font, shadow, TextScale{});
}

Image KyCoreUtils::imageWithTextColorFont(const QString &text, const Color &color, const QFont &font)
{
    return imageWithTextColorFontShadow(text, color, font, false);
}

Image KyCoreUtils::imageWith3DTextColorFontShadow(const QString &text, const Color &color, const QFont &font,
                                                  bool shadow, const TextScale &how)
{
    const Image ball = KyCoreTextures::shadingBall();
    // The ball is laid over a patch of the colour the size of the ball. The lighting comes from
    // the ball and the tint from the colour.
    const Image shading = composeImageOverImage(ball, imageWithColor(color).cropped(ball.extent()));
    // Embossed text is always drawn in the bold form of the font.
    const QFont bold = TextRenderer::boldFont(font);
    const double p = TextRenderer::pointSize(bold) * how.scale;
    // An opaque white mask, so the height field follows the glyph coverage alone.
    const Image mask = textLines(text, Color(1, 1, 1, 1), bold, how);
    const Rect maskExtent = mask.extent();
    // The slope of the embossed edge is the height over the radius: both scale with the text.
    const Image height = Filter::apply("CIHeightFieldFromMask", {{"inputImage", mask}, {"inputRadius", p / 20.0}});
    Image embossed = Filter::apply("CIShadedMaterial", {{"inputImage", height},
                                                        {"inputShadingImage", shading},
                                                        {"inputScale", kEmbossHeight * how.scale}});
    // The shaded result is cut back to the text's own extent.
    embossed = cropImageToRect(embossed, maskExtent);
    if (!shadow || maskExtent.isEmpty())
        return embossed;
    // The shadow is made from the white mask, at 0.65, fainter than the 0.85 of flat text.
    return composeImageOverImage(embossed, textShadow(mask, p, 0.65));
}

Image KyCoreUtils::imageWith3DTextColorFont(const QString &text, const Color &color, const QFont &font)
{
    return imageWith3DTextColorFontShadow(text, color, font, false);
}

Image KyCoreUtils::shadowImageForImageColorRadius(const Image &image, const KyColor &color, float radius)
{
    const double r = color.r, g = color.g, b = color.b;
    // Each output channel is the colour component times the sum of the source's red, green and
    // blue, and source alpha is kept. A pixel (0.2, 0.3, 0.1, 1) with red 1 gives red 0.6.
    const Image silhouette = Filter::apply("CIColorMatrix", {{"inputImage", image},
                                                             {"inputRVector", Vector{r, r, r, 0}},
                                                             {"inputGVector", Vector{g, g, g, 0}},
                                                             {"inputBVector", Vector{b, b, b, 0}},
                                                             {"inputAVector", Vector{0, 0, 0, 1}}});
    // The silhouette is blurred by the given radius.
    return Filter::apply("CIGaussianBlur", {{"inputImage", silhouette}, {"inputRadius", double(radius)}});
}

Image KyCoreUtils::shadowImageForImageRadius(const Image &image, float radius)
{
    // Opaque black.
    return shadowImageForImageColorRadius(image, KyColor{0, 0, 0, 1}, radius);
}

} // namespace vistrel
