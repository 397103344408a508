#include "platform/image/Image.h"

#include "platform/image/nodes/CompositeOverNode.h"
#include "platform/image/nodes/ConstantColorNode.h"
#include "platform/image/nodes/CropNode.h"
#include "platform/image/nodes/SourceNode.h"
#include "platform/image/nodes/TransformNode.h"

namespace vistrel {

Image Image::transformed(const AffineTransform &t) const
{
    if (!node_)
        return {};
    if (t.isIdentity())
        return *this;
    // Two transforms in a row resample once.
    if (auto *tn = dynamic_cast<const TransformNode *>(node_.get()))
        return Image(std::make_shared<TransformNode>(tn->inputs()[0], tn->transform().appended(t)));
    return Image(std::make_shared<TransformNode>(node_, t));
}

Image Image::cropped(const Rect &r) const
{
    if (!node_)
        return {};
    if (r.contains(extent()) && !extent().isEmpty())
        return *this;
    return Image(std::make_shared<CropNode>(node_, r));
}

Image Image::compositedOver(const Image &background) const
{
    if (!node_)
        return {};
    if (!background.node_)
        return *this;
    return Image(std::make_shared<CompositeOverNode>(node_, background.node_));
}

Image Image::constantColor(const Color &c) { return Image(std::make_shared<ConstantColorNode>(c)); }

Image Image::fromQImage(const QImage &image, Point origin)
{
    if (image.isNull())
        return empty();
    QImage px;
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_A2BGR30_Premultiplied ||
                      image.format() == QImage::Format_A2RGB30_Premultiplied ||
                      image.format() == QImage::Format_BGR30 || image.format() == QImage::Format_RGB30;
    if (deep)
        px = image.convertToFormat(QImage::Format_RGBA64_Premultiplied);
    else
        px = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    return Image(std::make_shared<MemorySourceNode>(std::move(px), origin));
}

Image Image::empty()
{
    return constantColor(Color(0, 0, 0, 0)).cropped(Rect{});
}

} // namespace vistrel
