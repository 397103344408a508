#pragma once
// One colour over the whole plane (infinite extent).
#include "platform/image/Color.h"
#include "platform/image/ImageNode.h"

namespace vistrel {

class ConstantColorNode final : public ImageNode {
public:
    explicit ConstantColorNode(const Color &c);
    std::string name() const override { return "constant"; }
    // Premultiplied components.
    const float *premultiplied() const { return px_; }

protected:
    void render(const RenderState &state, const PixelView &out) const override;

private:
    float px_[4];
};

} // namespace vistrel
