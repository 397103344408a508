/*
 * Default node behaviour: each input is needed over exactly the output rect at scale 1, nothing is
 * prepared, and draw() clips every tile to the extent's enclosing pixels before render().
 */
#include "platform/image/ImageNode.h"

namespace vistrel {

ImageNode::ImageNode(Rect extent, std::vector<NodePtr> inputs)
    : extent_(extent), pixelExtent_(PixelRect::enclosing(extent)), inputs_(std::move(inputs))
{
}

ImageNode::~ImageNode() = default;

Rect ImageNode::needRect(size_t, const Rect &out) const { return out; }

double ImageNode::inputScale(size_t) const { return 1.0; }

void ImageNode::prepare(const NodeDemand &, RenderState &) const {}

void ImageNode::draw(const RenderState &state, const PixelView &out) const
{
    if (out.rect.isEmpty())
        return;
    const PixelRect inside = out.rect.intersected(pixelExtent_);
    if (inside.isEmpty()) {
        out.clear();
        return;
    }
    // A tile straddling the edge has only its outside part cleared here, so render() is handed
    // pixels inside the extent alone.
    if (!(inside == out.rect))
        out.clearOutside(inside);
    render(state, out.sub(inside));
}

} // namespace vistrel
