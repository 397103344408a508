/*
 * Builds node graphs for the geometric, cropping, compositing and Qt-source operations on Image.
 * Each operation returns the same recipe when it would change nothing, so image equality survives
 * such no-op calls. A transform is pushed down through composites onto their layers, and directly
 * stacked transforms are merged.
 */
#include "platform/image/Image.h"

#include "platform/image/nodes/CompositeOverNode.h"
#include "platform/image/nodes/ConstantColorNode.h"
#include "platform/image/nodes/CropNode.h"
#include "platform/image/nodes/SourceNode.h"
#include "platform/image/nodes/TransformNode.h"

#include <unordered_map>

namespace vistrel {

namespace {

// A composite is transformed by transforming its layers: each layer then samples its own pixels
// straight into the destination space, and an opaque top layer hides the rest there. Layers
// shared by several composites are transformed once.
NodePtr transformNode(const NodePtr &node, const AffineTransform &t,
                      std::unordered_map<const ImageNode *, NodePtr> &done)
{
    // The memo is keyed by the raw node pointer, so a layer reached through several composites is
    // transformed once and its result shared.
    if (auto it = done.find(node.get()); it != done.end())
        return it->second;
    NodePtr result;
    if (auto *over = dynamic_cast<const CompositeOverNode *>(node.get()))
        result = std::make_shared<CompositeOverNode>(transformNode(over->inputs()[0], t, done),
                                                     transformNode(over->inputs()[1], t, done));
    else if (auto *tn = dynamic_cast<const TransformNode *>(node.get()))
        result = std::make_shared<TransformNode>(tn->inputs()[0], tn->transform().appended(t)); // resample once
    else
        result = std::make_shared<TransformNode>(node, t);
    done.emplace(node.get(), result);
    return result;
}

} // namespace

Image Image::transformed(const AffineTransform &t) const
{
    if (!node_)
        return {};
    // Returning the same recipe keeps operator== true for an identity transform.
    if (t.isIdentity())
        return *this;
    std::unordered_map<const ImageNode *, NodePtr> done;
    return Image(transformNode(node_, t, done));
}

Image Image::cropped(const Rect &r) const
{
    if (!node_)
        return {};
    // An empty extent still gets a CropNode, even when r contains it.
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
    // Formats deeper than 32 bits and the 10-bit formats take the 16-bit path, keeping their
    // precision; everything else is stored at 8 bits.
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_A2BGR30_Premultiplied ||
                      image.format() == QImage::Format_A2RGB30_Premultiplied ||
                      image.format() == QImage::Format_BGR30 || image.format() == QImage::Format_RGB30;
    if (image.format() == QImage::Format_RGBA64_Premultiplied) {
        px = image;
    } else if (deep) {
        // Premultiplied here: Qt 6.4's own RGBA64 -> RGBA64_Premultiplied conversion scales the
        // alpha channel by itself as well.
        px = image.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < px.height(); ++y) {
            quint16 *p = reinterpret_cast<quint16 *>(px.scanLine(y));
            for (int x = 0; x < px.width(); ++x, p += 4) {
                const quint32 a = p[3];
                for (int c = 0; c < 3; ++c)
                    p[c] = quint16((p[c] * a + 32767) / 65535);
            }
        }
        // Only relabels the format; the already premultiplied data is not touched.
        px.reinterpretAsFormat(QImage::Format_RGBA64_Premultiplied);
    } else
        px = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    return Image(std::make_shared<MemorySourceNode>(std::move(px), origin));
}

Image Image::empty()
{
    // An infinite transparent colour cropped to the zero rectangle; because that rectangle cannot
    // contain the infinite extent, a CropNode is always made.
    return constantColor(Color(0, 0, 0, 0)).cropped(Rect{});
}

} // namespace vistrel
