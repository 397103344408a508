#pragma once
// KyCoreUtils: the toolbox's kit of operations on images: loading from the bundle and from
// files, the one export operation (JPEG or PNG), conversions between the suite's rectangle,
// vector, colour and transform kinds, the transforms that move, scale, rotate and flip an image,
// cropping, composition (plain, faded and transformed through KyCoreCompositionFilter, or through
// any named compositing filter), constant-colour images, flat and embossed text, and blurred
// silhouettes for drop shadows.
//
// Stand-ins: a suite rectangle is KyRect (single precision) and an engine rectangle Rect; a suite
// colour is KyColor (calibrated RGB), a filter colour Color; the suite's transform object and the
// engine's transform are both AffineTransform; a picture for widgets is a QImage; a font QFont;
// a URL QUrl (file URLs). "None" is a null Image.
//
// Apart from the export, the text renderers, imageFromCoreImage and flattenCoreImageForChooser,
// no operation renders pixels: each builds a new recipe.
//
// Thread safety: every operation may be called from any thread, also at the same time.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Geometry.h"
#include "platform/image/AffineTransform.h"
#include "platform/image/Color.h"
#include "platform/image/Image.h"
#include "platform/image/Vector.h"

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace vistrel {

class KyCoreCompositionFilter;

class KyCoreUtils {
public:
    KyCoreUtils() = delete;

    // Loading. Unreadable files give none (QImage: null).
    static QImage bundleImageWithName(const Bundle &bundle, const QString &name);
    static Image bundleCIImageWithName(const Bundle &bundle, const QString &name);
    static QImage bundleImageWithName(const QString &name);
    static Image bundleCIImageWithName(const QString &name);
    static Image importImageFromUrl(const QUrl &url);

    // Export: PNG when transparent, else JPEG at `quality` (exactly 0 means 0.85). A missing image
    // writes nothing and logs nothing; failures log "problems creating image destination" or
    // "problems writing JPEG file" and write nothing.
    static void exportImageToURLTransparantQuality(const Image &image, const QUrl &url, bool transparent, float quality);
    static void exportImageToURLTransparant(const Image &image, const QUrl &url, bool transparent);
    static void exportImageToURL(const Image &image, const QUrl &url);
    static void exportTransparantImageToURL(const Image &image, const QUrl &url);

    // Conversions.
    static Rect coreRectFromNSRect(const KyRect &r) { return Rect(r); }
    static KyRect rectFromCoreRect(const Rect &r) { return r.toKyRect(); }
    // Zero width counts as empty: two empties give the zero rectangle, one empty the other.
    static Rect unionRectWithRect(const Rect &a, const Rect &b);
    static Vector coreVectorFromCGRect(const Rect &r) { return Vector::fromRect(r); }
    static Vector coreVectorFromNSRect(const KyRect &r) { return Vector::fromRect(Rect(r)); }
    static Rect coreRectFromVector(const Vector &v) { return v.toRect(); }
    static Color coreColorFromNSColor(const KyColor &c) { return Color(c.r, c.g, c.b, c.a); }
    static Color coreImageColorFromColor(const KyColor &c) { return Color(c.r, c.g, c.b, 1); }
    static AffineTransform fromNSTransform(const AffineTransform &t) { return t; }
    // The image drawn into a picture of its extent's size; none, a zero width or an infinite
    // extent give a blank 10 x 10 picture.
    static QImage imageFromCoreImage(const Image &image);
    // The text split at every line feed; an empty text is one empty line.
    static QStringList lines(const QString &text);

    // Transforms and their application (through "CIAffineTransform").
    static AffineTransform transformForMoveImageByXByY(const Image &image, double x, double y);
    static Image moveImageByXByY(const Image &image, double x, double y);
    static AffineTransform transformForMoveImageToOrigin(const Image &image);
    static Image moveImageToOrigin(const Image &image);
    static AffineTransform transformForMoveImageCenterToOrigin(const Image &image);
    static Image moveImageCenterToOrigin(const Image &image);
    static AffineTransform transformForScaleImageBy(const Image &image, double factor);
    static Image scaleImageBy(const Image &image, double factor);
    static AffineTransform transformForFlipImageVertically(const Image &image, bool vertically);
    static Image flipVertically(const Image &image, bool vertically);
    // Counter-clockwise for positive degrees, about (0, 0).
    static Image rotateImageBy(const Image &image, double degrees);
    // Logs "transformImage image is null" / "composeImage transform is null" for missing inputs.
    static Image transformImageWithTransform(const Image &image, const std::optional<AffineTransform> &transform);
    static AffineTransform transformForScaleImageInRectFillFactor(const Image &image, const Rect &rect, double fillFactor);
    static Image scaleImageInRectFillFactorCrop(const Image &image, const Rect &rect, double fillFactor, bool crop);
    static AffineTransform transformForScaleImageInRectFill(const Image &image, const Rect &rect, bool fill);
    static Image scaleImageInRectFillCrop(const Image &image, const Rect &rect, bool fill, bool crop);
    static Image scaleImageToFitInRect(const Image &image, const Rect &rect);
    static Image scaleImageToFillRect(const Image &image, const Rect &rect);
    static Image cropImageToRect(const Image &image, const Rect &rect);

    // Composition.
    static Image composeImageOverImageWithFactorTransformWithinBoundsReuseFilter(
        const Image &image, const Image &background, float factor, const std::optional<AffineTransform> &transform,
        const Rect &bounds, const std::shared_ptr<KyCoreCompositionFilter> &reuseFilter);
    static Image composeImageOverImageWithFactorTransformWithinBounds(const Image &image, const Image &background,
                                                                      float factor,
                                                                      const std::optional<AffineTransform> &transform,
                                                                      const Rect &bounds);
    static Image composeImageOverImageWithFactorTransform(const Image &image, const Image &background, float factor,
                                                          const std::optional<AffineTransform> &transform);
    static Image composeImageOverImageWithFactor(const Image &image, const Image &background, float factor);
    static Image composeImageOverImage(const Image &image, const Image &background);
    static Image composeImageOverImageWithFilter(const Image &image, const Image &background, const QString &filterName);

    // Generated images.
    static Image imageWithColor(const Color &color);
    static Image emptyCoreImageWithExtentAndColor(const Rect &extent, const Color &color);
    static Image emptyCoreImageWithExtent(const Rect &extent);
    static Image emptyCoreImage();
    static Image flattenCoreImage(const Image &image) { return image; }
    static Image flattenCoreImageForChooser(const Image &image);
    // All on-screen windows over the whole desktop (needs a GUI application; none without one).
    static Image screenshot(int display);
    static Image screenshot();

    // Text and shadows.
    //
    // How a text image is drawn: `scale` times the font's size, its lines (TextRenderer::drawLines),
    // its shadow's blur and offset and its embossing's slope all scaled alike, so the image is the
    // one of scale 1 made smaller or larger without being drawn at the font's size first; and moved
    // by `offset` (a part of a pixel, y up), so that it lands on the pixels it is shown on. With
    // `extentOnly` nothing is drawn: the image is clear, with the extent the drawn one has (a text
    // is fitted into its place before it is drawn at the size it shows).
    struct TextScale {
        double scale = 1;
        bool extentOnly = false;
        QPointF offset;
    };
    static Image imageWithTextColorFontShadow(const QString &text, const Color &color, const QFont &font, bool shadow);
    static Image imageWithTextColorFontShadow(const QString &text, const Color &color, const QFont &font, bool shadow,
                                              const TextScale &how);
    static Image imageWithTextColorFont(const QString &text, const Color &color, const QFont &font);
    static Image imageWith3DTextColorFontShadow(const QString &text, const Color &color, const QFont &font, bool shadow);
    static Image imageWith3DTextColorFontShadow(const QString &text, const Color &color, const QFont &font, bool shadow,
                                                const TextScale &how);
    static Image imageWith3DTextColorFont(const QString &text, const Color &color, const QFont &font);
    static Image shadowImageForImageColorRadius(const Image &image, const KyColor &color, float radius);
    static Image shadowImageForImageRadius(const Image &image, float radius);
};

} // namespace vistrel
