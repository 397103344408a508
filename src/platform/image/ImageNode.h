#pragma once
// ImageNode: one step of an image recipe. Nodes form a shared, immutable graph (an `Image` holds
// its last node); they never change after construction, so any number of threads may render
// the same graph at once.
//
// Geometry contract (demand-driven rendering):
//
//     Context ──renders tile T──▶ node N ──needRect(i, T)──▶ input i renders only that part
//
//   - extent()           the part of the plane where the node can be non-transparent (may be
//                        Rect::infinite()); outside it the node is transparent.
//   - needRect(i, out)   the part of input i that render() reads to produce `out`.
//   - inputScale(i)      how many of this node's pixels one pixel of input i becomes (a transform
//                        scaling by 0.25 answers 0.25); lets file sources decode at reduced size.
//   - render(state, out) writes EVERY pixel of out.rect, which always lies inside the pixels
//                        enclosing extent() (draw() clips for it). It reads inputs only through
//                        drawInput(), takes no locks, keeps per-call state on the stack or in
//                        ScratchBuffers, and never writes outside `out`.
//   - prepare(...)       runs once per render, before any tile, on the rendering thread's pool:
//                        the place for work that must happen once (decoding a file). Its product
//                        goes into the RenderState, which tiles then only read.
#include "platform/image/PixelBuffer.h"
#include "platform/image/Rect.h"

#include <any>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistrel {

class ImageNode;
using NodePtr = std::shared_ptr<const ImageNode>;

// What a render needs from one node, gathered before the tiles run.
struct NodeDemand {
    Rect rect;          // union of every rect asked of the node in this render
    double scale = 0;   // the largest output-pixels-per-node-pixel factor on any path
};

// Per-render state shared by all tiles: read-only while tiles run.
class RenderState {
public:
    const std::any *prepared(const ImageNode *node) const
    {
        auto it = prepared_.find(node);
        return it == prepared_.end() ? nullptr : &it->second;
    }
    void setPrepared(const ImageNode *node, std::any value) { prepared_[node] = std::move(value); }

private:
    std::unordered_map<const ImageNode *, std::any> prepared_;
};

class ImageNode {
public:
    ImageNode(Rect extent, std::vector<NodePtr> inputs);
    virtual ~ImageNode();
    ImageNode(const ImageNode &) = delete;
    ImageNode &operator=(const ImageNode &) = delete;

    const Rect &extent() const { return extent_; }
    const std::vector<NodePtr> &inputs() const { return inputs_; }

    virtual Rect needRect(size_t input, const Rect &out) const;
    virtual double inputScale(size_t input) const;
    virtual bool needsPrepare() const { return false; }
    virtual void prepare(const NodeDemand &demand, RenderState &state) const;
    // A short name for diagnostics ("CIGaussianBlur", "source", ...).
    virtual std::string name() const = 0;

    // Renders out.rect: transparent outside the extent, render() inside.
    void draw(const RenderState &state, const PixelView &out) const;

protected:
    virtual void render(const RenderState &state, const PixelView &out) const = 0;
    // Renders input i into `out` (any rect; transparent where the input is empty).
    void drawInput(size_t i, const RenderState &state, const PixelView &out) const
    {
        inputs_[i]->draw(state, out);
    }

private:
    Rect extent_;
    PixelRect pixelExtent_;
    std::vector<NodePtr> inputs_;
};

} // namespace vistrel
