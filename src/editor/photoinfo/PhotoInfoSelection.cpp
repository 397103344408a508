/*
 * PhotoInfoSelection draws the inspector's crop preview. The selected photo is fitted into a
 * window of the photo's shape, its effects are applied only inside the selected region, a dark
 * veil covers the rest, and a thin light frame marks the region's edge; without a picture a
 * placeholder is drawn. setPhotoForceUpdate copies the photo's zoom, pan and shape into private
 * state under the surface lock and requests a redraw. geometryFor turns that state into
 * rectangles, which both render and the mouse handlers use. mouseDown records the pan offset at
 * the press, and mouseDragged turns the drag distance into new pan values, writes them to the
 * photo and re-reads it.
 */
#include "editor/photoinfo/PhotoInfoSelection.h"

#include "editor/canvas/EditorViewController.h"
#include "photo/CorePhoto.h"
#include "photo/Utils.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Localization.h"
#include "platform/image/Filter.h"
#include "platform/image/TextRenderer.h"
#include "platform/system/KySystemInfo.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vistrel {

namespace {

// The side of the square the placeholder is composed in, before render scales it to the surface.
constexpr double kPlaceholderSide = 512;

// Used wherever a division by a zero extent or ratio could give infinity or NaN.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The placeholder: the system's desktop picture (a plain blue-grey without one) filling a square,
// with the raised, shadowed message turned 35 degrees counter-clockwise over it.
Image makePlaceholder()
{
    const Rect square(0, 0, kPlaceholderSide, kPlaceholderSide);
    Image picture;
    const std::string path = EditorViewController::systemDefaultDesktopPicture();
    // The picture is used only when the path is non-empty and the file exists; a failed import
    // falls through to the plain fill below.
    if (!path.empty() && FileUtils::exists(path))
        picture = KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    if (picture.isNull() || picture.extent().isEmpty())
        picture = KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, 10, 10), Color(0.5, 0.5, 0.7, 1));
    picture = KyCoreUtils::scaleImageToFillRect(picture, square);

    const QString text = QString::fromStdString(Localization::localizedString("No photo\nselected...", "photoinfo"));
    const Color color = (KySystemInfo::isLeopard() || KySystemInfo::isSnowLeopard()) ? Color(1, 0.5, 0.8)
                                                                                      : Color(0.3, 0.5, 1.0);
    Image words = KyCoreUtils::imageWith3DTextColorFontShadow(text, color, TextRenderer::font("Marker Felt", 64), true);
    // The text is centred on the origin first, so the 35-degree turn happens about its middle.
    words = KyCoreUtils::rotateImageBy(KyCoreUtils::moveImageCenterToOrigin(words), 35);
    words = KyCoreUtils::scaleImageToFitInRect(words, square);
    return KyCoreUtils::composeImageOverImage(words, picture);
}

// A solid colour confined to `r`.
Image filled(const Rect &r, const Color &c) { return KyCoreUtils::emptyCoreImageWithExtentAndColor(r, c); }

// `image` with the rectangle `hole` cut out of it.
Image cutOut(const Image &image, const Rect &hole)
{
    // Source-out compositing keeps the image only where the background is absent, so the magenta
    // fill marks the hole and its colour never shows.
    return Filter::apply("CISourceOutCompositing",
                         {{"inputImage", image}, {"inputBackgroundImage", filled(hole, Color(1, 0, 1, 1))}});
}

} // namespace

// zoom, pan and ratio are copied from the photo. The variations are the free travel last measured
// by geometry, and the mouseDown fields hold the state at the press.
struct PhotoInfoSelection::Private {
    Image noPhotoImage;
    Image image;
    std::shared_ptr<CorePhoto> photo;
    float zoom = 0;
    float panX = 0, panY = 0;
    double ratio = 1;
    float mouseDownPanX = 0, mouseDownPanY = 0;
    double mouseDownCenterX = 0, mouseDownCenterY = 0;
    double horizontalVariation = 0, verticalVariation = 0;
};

// Codes 2 and 3 give fixed ratios of 1.5 and 2/3, and code 4 takes the picture's own ratio (1 if
// that is zero or not finite); every other code gives 1.
double PhotoInfoSelection::ratioForShape(float shapeCode, const Rect &pictureExtent)
{
    if (shapeCode == 2)
        return 1.5;
    if (shapeCode == 3)
        return 2.0 / 3.0;
    if (shapeCode == 4) {
        const double r = pictureExtent.width / pictureExtent.height;
        return std::isfinite(r) && r > 0 ? r : 1.0;
    }
    return 1.0;
}

// Example: bounds 300 x 200, ratio 1.5 and a 400 x 200 picture. The window is 300 x 200 and the
// fitted picture 300 x 150. The full region is 225 x 150, so at zoom 1 the region is 225 x 150,
// the horizontal travel 75 and the vertical travel 0.
PhotoInfoSelection::Geometry PhotoInfoSelection::geometryFor(const Rect &bounds, double ratio,
                                                             const Rect &pictureExtent, float zoom, float panX,
                                                             float panY)
{
    Geometry g;
    const double W = bounds.width, H = bounds.height;
    // A ratio of 0 makes W / ratio infinite, so the height falls back to the whole bounds.
    const double h = finiteOr(std::min(H, W / ratio), H);
    const double w = finiteOr(h * ratio, 0);
    g.window = Rect(bounds.x + (W - w) / 2, bounds.y + (H - h) / 2, w, h);
    // With no picture or an empty window, only the window is filled in; the other rectangles stay
    // default.
    if (pictureExtent.isEmpty() || g.window.isEmpty())
        return g;

    // The picture fitted (centred) into the window.
    const double fit = std::min(w / pictureExtent.width, h / pictureExtent.height);
    g.fitted = Rect(g.window.midX() - pictureExtent.width * fit / 2, g.window.midY() - pictureExtent.height * fit / 2,
                    pictureExtent.width * fit, pictureExtent.height * fit);

    // The largest rectangle of the window's shape inside the fitted picture, then its size by zoom.
    const double s = std::min(g.fitted.width / w, g.fitted.height / h);
    // s scales the window's shape down until it fits the fitted picture.
    const double fullW = w * s, fullH = h * s;
    double rw = w, rh = h;
    if (zoom >= 1) {
        rw = fullW / zoom;
        rh = fullH / zoom;
    } else if (zoom > 0) {
        // Below zoom 1 the size runs from the full window at zoom 0 (f = k) to the full region at
        // zoom 1. With the numbers above, zoom 0.5 gives k = 1.33, f = 1.17 and a region of 262.5
        // x 175. Zoom 0 or less keeps the whole window.
        const double k = w / fullW;
        const double f = k * (1 - zoom) + zoom;
        rw = fullW * f;
        rh = fullH * f;
    }
    g.horizontalVariation = finiteOr(std::max(0.0, g.fitted.width - rw), 0);
    g.verticalVariation = finiteOr(std::max(0.0, g.fitted.height - rh), 0);
    // A pan of -1 to 1 moves the region's centre by up to half the free travel: panX 1 with travel
    // 75 moves it 37.5 to the right.
    g.region = Rect(g.window.midX() - rw / 2 + g.horizontalVariation / 2 * panX,
                    g.window.midY() - rh / 2 + g.verticalVariation / 2 * panY, rw, rh);
    return g;
}

PhotoInfoSelection::PhotoInfoSelection(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreElement(std::move(surface)), d(std::make_unique<Private>())
{
    // Built once per element, since it loads and composes a picture.
    d->noPhotoImage = makePlaceholder();
    setDoCache(false);
}

PhotoInfoSelection::~PhotoInfoSelection() = default;

void PhotoInfoSelection::setPhotoForceUpdate(const std::shared_ptr<CorePhoto> &photo, bool forceUpdate)
{
    const Image picture = photo ? photo->image() : Image();
    // Skips the update when nothing changed and no update is forced. A forced update re-reads zoom
    // and pan, which this comparison cannot see.
    if (photo == d->photo && picture == d->image && !forceUpdate)
        return;
    {
        std::shared_ptr<KyCoreSurface> s = surface();
        std::unique_lock<std::recursive_mutex> lock;
        // Without a surface, no lock is taken and the fields are changed unguarded.
        if (s)
            lock = std::unique_lock<std::recursive_mutex>(s->surfaceLock());
        d->photo = photo;
        d->image = picture;
        d->zoom = photo ? photo->zoom() : 0;
        d->panX = photo ? photo->panX() : 0;
        d->panY = photo ? photo->panY() : 0;
        // A null photo uses code 1, which gives a ratio of 1.
        d->ratio = ratioForShape(photo ? photo->ratio() : 1, picture.extent());
    }
    // Requested after the lock is released.
    setRequiresRendering();
}

std::shared_ptr<CorePhoto> PhotoInfoSelection::photo() const { return d->photo; }

// Also true for a photo whose picture has not loaded, i.e. an empty extent.
bool PhotoInfoSelection::showsPlaceholder() const { return d->image.isNull() || d->image.extent().isEmpty(); }

PhotoInfoSelection::Geometry PhotoInfoSelection::geometry() const
{
    std::shared_ptr<KyCoreSurface> s = surface();
    // Default geometry, all empty, when there is no surface or only the placeholder is shown.
    if (!s || showsPlaceholder())
        return {};
    return geometryFor(Rect(s->surfaceBounds()), d->ratio, d->image.extent(), d->zoom, d->panX, d->panY);
}

Image PhotoInfoSelection::render()
{
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return Image();
    const Rect bounds(s->surfaceBounds());
    if (showsPlaceholder())
        return KyCoreUtils::scaleImageToFitInRect(d->noPhotoImage, bounds);

    const Geometry g = geometry();
    // Kept for the drag, which reads the travel last measured.
    d->horizontalVariation = g.horizontalVariation;
    d->verticalVariation = g.verticalVariation;

    const Image background = filled(bounds, Color(0, 0, 0, 0.25));
    const Image window = filled(g.window, Color(0, 0, 0, 1));

    // The picture with its effects inside the visible region only, fitted into the window.
    const AffineTransform fit = KyCoreUtils::transformForScaleImageInRectFill(d->image, g.window, false);
    // The region is mapped back into picture coordinates, so the effects are computed only for the
    // part that will be visible.
    const Rect effectRegion = fit.inverted().mapRect(g.region);
    const Value effects = d->photo ? d->photo->effectProperties() : Value::dictionary();
    Image picture =
        Utils::updateImageWithEffectsAndEffectRegionRetainOuterEffectRegion(d->image, effects, effectRegion, true);
    // Cropped to the picture first, so nothing the effects spread outside its extent reaches the
    // window.
    picture = KyCoreUtils::cropImageToRect(picture, d->image.extent());
    picture = KyCoreUtils::cropImageToRect(KyCoreUtils::transformImageWithTransform(picture, fit), g.window);

    // The veil outside the region, and a half-white line one unit wide along its inside edge.
    const Rect &r = g.region;
    // 75 % black across the window except inside the region.
    const Image veil = cutOut(filled(g.window, Color(0, 0, 0, 0.75)), r);
    Image overlay = KyCoreUtils::composeImageOverImage(filled(r, Color(1, 1, 1, 0.5)), veil);
    // The 50 % white fill is cut out again 1 unit inside the region's edge, leaving only a frame 1
    // unit wide.
    overlay = cutOut(overlay, Rect(r.x + 1, r.y + 1, r.width - 2, r.height - 2));

    // Layers from bottom to top: a 25 % black fill of the bounds, the opaque black window, the
    // picture, then the veil and frame.
    Image result = KyCoreUtils::composeImageOverImage(window, background);
    result = KyCoreUtils::composeImageOverImage(picture, result);
    return KyCoreUtils::composeImageOverImage(overlay, result);
}

void PhotoInfoSelection::mouseDown(KyPoint point)
{
    // The base class records the press, which mouseDragged reads back through lastMouseDown.
    KyCoreElement::mouseDown(point);
    const Geometry g = geometry();
    d->horizontalVariation = g.horizontalVariation;
    d->verticalVariation = g.verticalVariation;
    d->mouseDownPanX = d->panX;
    d->mouseDownPanY = d->panY;
    // The region's offset from the window centre at the press. The drag adds its distance to this
    // offset, so the region follows the pointer from wherever it started.
    d->mouseDownCenterX = d->horizontalVariation / 2 * d->panX;
    d->mouseDownCenterY = d->verticalVariation / 2 * d->panY;
}

void PhotoInfoSelection::mouseDragged(KyPoint point)
{
    const std::shared_ptr<CorePhoto> photo = d->photo;
    if (!photo || showsPlaceholder())
        return;
    // The distance is measured from the press, not from the previous drag event.
    const KyPoint down = lastMouseDown();
    const double dx = double(point.x) - down.x, dy = double(point.y) - down.y;
    // Only an axis with free travel gives a pan; the other keeps its own.
    auto pan = [](double centre, double delta, double variation, float current) {
        // An axis with no travel, or with travel that is not finite, keeps its current pan.
        if (!(variation > 0) || !std::isfinite(variation))
            return current;
        // The inverse of the offset in geometryFor. For example, travel 75, pan 0 at the press and
        // dx 20 give p = 0.53; the result is clamped to -1 to 1.
        const double p = (centre + delta) / variation * 2;
        return std::isfinite(p) ? float(std::clamp(p, -1.0, 1.0)) : current;
    };
    const float panX = pan(d->mouseDownCenterX, dx, d->horizontalVariation, photo->panX());
    const float panY = pan(d->mouseDownCenterY, dy, d->verticalVariation, photo->panY());
    // The photo is written to only on an axis whose pan changed.
    if (panX != photo->panX())
        photo->setPanX(panX);
    if (panY != photo->panY())
        photo->setPanY(panY);
    // Forced because the photo and its picture are the same objects, and only the forced path
    // re-reads the new pan.
    setPhotoForceUpdate(photo, true);
}

} // namespace vistrel
