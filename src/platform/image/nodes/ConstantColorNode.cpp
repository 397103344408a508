/*
 * Stores the colour premultiplied by its alpha once, at construction; every render then fills the
 * requested rectangle with those four values.
 */
#include "platform/image/nodes/ConstantColorNode.h"

namespace vistrel {

ConstantColorNode::ConstantColorNode(const Color &c) : ImageNode(Rect::infinite(), {})
{
    px_[0] = float(c.red * c.alpha);
    px_[1] = float(c.green * c.alpha);
    px_[2] = float(c.blue * c.alpha);
    px_[3] = float(c.alpha);
}

void ConstantColorNode::render(const RenderState &, const PixelView &out) const
{
    out.fill(px_[0], px_[1], px_[2], px_[3]);
}

} // namespace vistrel
