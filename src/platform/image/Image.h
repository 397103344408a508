#pragma once
// Image: an immutable recipe for a picture, with an extent in a y-up plane (possibly infinite).
// Building an image computes no pixels; a Context renders the part that is asked for.
// Copying an Image is cheap (it shares the recipe); images may be used from any thread.
//
// A default-constructed Image is "none" (isNull()): the missing image that the operations of the
// suite pass around and log about. An image with an empty extent is not none: it is a picture
// with nothing in it.
#include "platform/image/AffineTransform.h"
#include "platform/image/Color.h"
#include "platform/image/ImageNode.h"
#include "platform/image/Rect.h"

#include <QImage>
#include <QString>

namespace vistrel {

class Image {
public:
    Image() = default;
    explicit Image(NodePtr node) : node_(std::move(node)) {}

    bool isNull() const { return !node_; }
    explicit operator bool() const { return bool(node_); }
    // The zero rectangle for none.
    Rect extent() const { return node_ ? node_->extent() : Rect{}; }
    const NodePtr &node() const { return node_; }

    // Geometry: the image moved, scaled, rotated by t (bilinear sampling); extent = the bounding
    // box of the transformed extent. None stays none.
    Image transformed(const AffineTransform &t) const;
    // Only the part inside r; extent = extent ∩ r.
    Image cropped(const Rect &r) const;
    // This image laid source-over onto `background`; extent = the union of both (empty extents
    // ignored). None composited over anything is none; an image over none is the image.
    Image compositedOver(const Image &background) const;

    // The infinite image of one colour.
    static Image constantColor(const Color &c);
    // Pixels of a Qt image (any format; converted to premultiplied RGBA once). The image's
    // lower-left corner lands on `origin`; Qt's top row becomes the top of the extent.
    static Image fromQImage(const QImage &image, Point origin = {0, 0});
    // A picture with nothing in it: extent (0, 0, 0, 0).
    static Image empty();

    // Same recipe object (the platform's object identity, which is what its image equality is).
    bool operator==(const Image &o) const { return node_ == o.node_; }
    bool operator!=(const Image &o) const { return node_ != o.node_; }

private:
    NodePtr node_;
};

} // namespace vistrel
