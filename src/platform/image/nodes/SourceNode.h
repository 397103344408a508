#pragma once
// Nodes that hold pixels: a Qt image in memory (premultiplied RGBA, 8 or 16 bits a channel) or a
// file that is decoded once per render, at the smallest size the render needs.
#include "platform/image/ImageNode.h"

#include <QImage>
#include <QString>

namespace vistrel {

// The pixels a source offers to one render. `image` is RGBA8888_Premultiplied or
// RGBA64_Premultiplied with Qt's top row first; one unit of the extent is `scaleX` by `scaleY`
// buffer pixels (1 for images in memory, below 1 for files decoded at reduced size).
struct SourcePixels {
    QImage image;
    double scaleX = 1;
    double scaleY = 1;
};

class SourceNode : public ImageNode {
public:
    using ImageNode::ImageNode;
    // Null when there is nothing to read (a file that failed to decode renders transparent).
    virtual const SourcePixels *pixels(const RenderState &state) const = 0;
    std::string name() const override { return "source"; }

    // Samples `px` at buffer position (u, v): buffer pixel units, u to the right, v upwards from
    // the buffer's bottom edge, pixel centres at +0.5. Transparent outside.
    static void sample(const SourcePixels &px, double u, double v, float *out);

protected:
    void render(const RenderState &state, const PixelView &out) const override;
};

class MemorySourceNode final : public SourceNode {
public:
    // `image` must already be premultiplied RGBA (8 or 16 bits); origin = its lower-left corner.
    MemorySourceNode(QImage image, Point origin);
    const SourcePixels *pixels(const RenderState &) const override { return &pixels_; }
    const QImage &image() const { return pixels_.image; }

private:
    SourcePixels pixels_;
};

class FileSourceNode final : public SourceNode {
public:
    // `size` is the picture's size after its orientation is applied.
    FileSourceNode(QString path, QSize size);
    const SourcePixels *pixels(const RenderState &state) const override;
    bool needsPrepare() const override { return true; }
    void prepare(const NodeDemand &demand, RenderState &state) const override;
    std::string name() const override { return "file"; }

private:
    QString path_;
    QSize size_;
};

} // namespace vistrel
