/*
 * Builds the two images drawn over a selected or drop-target photo: a blue ring with rotate and
 * resize handles, and a translucent tint. The handle pictures are made once per process by
 * handles(), each read from the bundle or drawn by hand, and both are scaled to 32 x 32. The
 * constructor composes the overlay around the outer box (0, 0, width, height), scaled by
 * handleScale, and stores it ready to draw. coreResultWithDropStateAndAlpha builds the tint each
 * time it is called. Both images are centred, shifted and turned in the same way, so they line up.
 */
#include "photo/CorePhotoSelectionFilter.h"

#include "platform/image/Filter.h"
#include "toolbox/KyCoreUtils.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace vistrel {

namespace {

constexpr float kHandleSide = 32;

// A stand-in handle where the program's resources lack the picture: a blue disc with a white
// ring and, for the rotate handle, an arrow head on the ring, for the resize handle a diagonal
// double arrow.
Image drawnHandle(bool rotate)
{
    // Qt angles are in sixteenths of a degree.
    const int side = 64; // drawn at twice the size, scaled to 32 x 32 like a resource picture
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255), 4));
    p.setBrush(QColor(51, 77, 128));
    p.drawEllipse(QRectF(4, 4, side - 8, side - 8));
    p.setBrush(Qt::NoBrush);
    QPen mark(QColor(255, 255, 255), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    if (rotate) {
        // The arc starts at the top of the ring and runs 270 degrees counter-clockwise, leaving a
        // gap at the top right where the arrow head drawn next sits at the arc's start.
        p.drawArc(QRectF(18, 18, 28, 28), 90 * 16, 270 * 16);
        QPainterPath head;
        head.moveTo(32, 10);
        head.lineTo(40, 18);
        head.lineTo(32, 26);
        p.drawPath(head);
    } else {
        // The resize mark is a diagonal stroke with an open corner at each end, which together
        // form a double arrow.
        p.drawLine(QPointF(20, 44), QPointF(44, 20));
        p.drawPolyline(QPolygonF({QPointF(20, 32), QPointF(20, 44), QPointF(32, 44)}));
        p.drawPolyline(QPolygonF({QPointF(32, 20), QPointF(44, 20), QPointF(44, 32)}));
    }
    p.end();
    return Image::fromQImage(img);
}

Image loadHandle(const char *file, bool rotate)
{
    Image picture = KyCoreUtils::bundleCIImageWithName(QString::fromLatin1(file));
    // A resource that is missing or has an empty extent falls back to the drawn picture, so a
    // handle never comes out blank.
    if (picture.isNull() || picture.extent().isEmpty())
        picture = drawnHandle(rotate);
    return KyCoreUtils::scaleImageToFillRect(picture, Rect(0, 0, kHandleSide, kHandleSide));
}

struct Handles {
    Image rotate, resize;
};

const Handles &handles()
{
    static std::once_flag once;
    static Handles h;
    // call_once makes concurrent first callers wait until both pictures are loaded; after that h
    // is only read.
    std::call_once(once, [] {
        h.rotate = loadHandle("rotate.tif", true);
        h.resize = loadHandle("resize.tif", false);
    });
    return h;
}

// Worked values: width 250 gives 2.5, width 75 gives 1, width 30 gives 0.6, and width 10 gives
// 0.4.
float handleScale(float width)
{
    float s = 1.0f;
    if (width > 100)
        s = width / 100;
    if (width < 50)
        s = width > 20 ? width / 50 : 0.4f;
    return s;
}

} // namespace

Image CorePhotoSelectionFilter::rotateHandle() { return handles().rotate; }

Image CorePhotoSelectionFilter::resizeHandle() { return handles().resize; }

CorePhotoSelectionFilter::CorePhotoSelectionFilter(float width, float height, float photowidth, float photoheight,
                                                   float rotation)
    : width_(width), height_(height), photowidth_(photowidth), photoheight_(photoheight), rotation_(rotation)
{
    // The outer block is 2 points larger on every side. Cutting the inner block out of it, below,
    // leaves a 2-point ring.
    const Image outer = blockWithColorAndRect(Color(0.2, 0.3, 0.5, 1.0), Vector{-2, -2, width + 4.0, height + 4.0});
    const Image inner = blockWithColorAndRect(Color(1, 0, 0, 1), Vector{0, 0, width, height});

    // Only the width sets the scale, so tall and wide boxes of the same width get handles of the
    // same size.
    const float s = handleScale(width);
    Image rotate = rotateHandle();
    Image resize = resizeHandle();
    if (s != 1.0f) {
        rotate = KyCoreUtils::scaleImageBy(rotate, s);
        resize = KyCoreUtils::scaleImageBy(resize, s);
    }
    const Rect re = rotate.extent();
    // Subtracting half the scaled extent centres each handle on its corner of the box.
    rotate = moveImageByXY(rotate, width - float(re.width) / 2, height - float(re.height) / 2);
    const Rect ze = resize.extent();
    resize = moveImageByXY(resize, width - float(ze.width) / 2, -float(ze.height) / 2);

    // Source-out keeps the outer block only where the inner one has no alpha. The inner block's
    // red colour therefore never shows.
    const Image ring = cutImageOutOfImage(inner, outer);
    Image overlay = copyImageOverImage(rotate, ring);
    overlay = copyImageOverImage(resize, overlay);

    overlay = moveImageByXY(overlay, -width / 2, -height / 2);
    // Example: width 110 with photowidth 100, and height 130 with photoheight 100, gives d = 30 -
    // 10 = 20. The overlay then moves down by 10.
    const float d = (height - photoheight) - (width - photowidth);
    if (d > 0)
        overlay = moveImageByXY(overlay, 0, -d / 2);
    // The rotation turns the overlay about the origin, so centring it first makes it turn about
    // the box's centre, less the strip shift.
    coreResult_ = Filter::apply("CIAffineTransform", {{"inputImage", overlay},
                                                      {"inputTransform", AffineTransform::rotationDegrees(rotation)}});
}

Image CorePhotoSelectionFilter::coreResultWithDropStateAndAlpha(float) const
{
    Image tint = KyCoreUtils::imageWithColor(Color(0.2, 0.4, 1.0, 0.5)).cropped(Rect(0, 0, width_, height_));
    tint = KyCoreUtils::moveImageCenterToOrigin(tint);
    const float d = (height_ - photoheight_) - (width_ - photowidth_);
    if (d > 0)
        tint = KyCoreUtils::moveImageByXByY(tint, 0, -d / 2);
    // The steps run in the same order as in the constructor (centre, shift, rotate), so the tint
    // covers the box inside the ring.
    return KyCoreUtils::rotateImageBy(tint, rotation_);
}

Image CorePhotoSelectionFilter::blockWithColorAndRect(const Color &color, const Vector &rect)
{
    const Image block = Filter::apply("CIConstantColorGenerator", {{"inputColor", color}});
    return Filter::apply("CICrop", {{"inputImage", block}, {"inputRectangle", rect}});
}

Image CorePhotoSelectionFilter::copyImageOverImage(const Image &image, const Image &background)
{
    return Filter::apply("CISourceOverCompositing", {{"inputImage", image}, {"inputBackgroundImage", background}});
}

Image CorePhotoSelectionFilter::cutImageOutOfImage(const Image &hole, const Image &image)
{
    // Here the hole is the background and the image is the source, which is the reverse of the
    // parameter order.
    return Filter::apply("CISourceOutCompositing", {{"inputImage", image}, {"inputBackgroundImage", hole}});
}

Image CorePhotoSelectionFilter::moveImageByXY(const Image &image, float dx, float dy)
{
    return Filter::apply("CIAffineTransform",
                         {{"inputImage", image}, {"inputTransform", AffineTransform::translation(dx, dy)}});
}

} // namespace vistrel
