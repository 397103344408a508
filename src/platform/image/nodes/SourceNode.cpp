#include "platform/image/nodes/SourceNode.h"

#include "platform/image/ImageIO.h"

#include <cmath>

namespace vistrel {

namespace {

template <typename T>
inline void fetch(const QImage &img, int x, int yUp, float w, float *acc)
{
    const int row = img.height() - 1 - yUp;
    const T *p = reinterpret_cast<const T *>(img.constScanLine(row)) + 4 * x;
    constexpr float k = sizeof(T) == 1 ? 1.0f / 255.0f : 1.0f / 65535.0f;
    const float s = w * k;
    acc[0] += s * p[0];
    acc[1] += s * p[1];
    acc[2] += s * p[2];
    acc[3] += s * p[3];
}

template <typename T>
void sampleT(const QImage &img, double u, double v, float *out)
{
    const double fx = u - 0.5, fy = v - 0.5;
    const double flx = std::floor(fx), fly = std::floor(fy);
    const int x0 = int(flx), y0 = int(fly);
    const float ax = float(fx - flx), ay = float(fy - fly);
    out[0] = out[1] = out[2] = out[3] = 0;
    const int W = img.width(), H = img.height();
    const float w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    for (int k = 0; k < 4; ++k) {
        const int px = x0 + (k & 1), py = y0 + (k >> 1);
        if (w[k] != 0 && px >= 0 && py >= 0 && px < W && py < H)
            fetch<T>(img, px, py, w[k], out);
    }
}

template <typename T>
void copyRows(const QImage &img, int ox, int oy, const PixelView &out)
{
    constexpr float k = sizeof(T) == 1 ? 1.0f / 255.0f : 1.0f / 65535.0f;
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        const int row = img.height() - 1 - (y - oy);
        const T *s = reinterpret_cast<const T *>(img.constScanLine(row)) + 4 * (out.rect.x - ox);
        float *d = out.row(y);
        const int n = out.rect.w * 4;
        for (int i = 0; i < n; ++i)
            d[i] = float(s[i]) * k;
    }
}

} // namespace

void SourceNode::sample(const SourcePixels &px, double u, double v, float *out)
{
    if (px.image.depth() == 64)
        sampleT<quint16>(px.image, u, v, out);
    else
        sampleT<quint8>(px.image, u, v, out);
}

void SourceNode::render(const RenderState &state, const PixelView &out) const
{
    const SourcePixels *px = pixels(state);
    if (!px || px->image.isNull()) {
        out.clear();
        return;
    }
    const Rect &e = extent();
    if (px->scaleX == 1 && px->scaleY == 1 && e.x == std::floor(e.x) && e.y == std::floor(e.y)) {
        // out.rect lies inside the pixel extent, which is exactly the buffer.
        if (px->image.depth() == 64)
            copyRows<quint16>(px->image, int(e.x), int(e.y), out);
        else
            copyRows<quint8>(px->image, int(e.x), int(e.y), out);
        return;
    }
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        float *d = out.row(y);
        const double v = (y + 0.5 - e.y) * px->scaleY;
        for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4)
            sample(*px, (x + 0.5 - e.x) * px->scaleX, v, d);
    }
}

MemorySourceNode::MemorySourceNode(QImage image, Point origin)
    : SourceNode(Rect(origin.x, origin.y, image.width(), image.height()), {})
{
    pixels_.image = std::move(image);
}

FileSourceNode::FileSourceNode(QString path, QSize size)
    : SourceNode(Rect(0, 0, size.width(), size.height()), {}), path_(std::move(path)), size_(size)
{
}

const SourcePixels *FileSourceNode::pixels(const RenderState &state) const
{
    const std::any *a = state.prepared(this);
    return a ? std::any_cast<SourcePixels>(a) : nullptr;
}

void FileSourceNode::prepare(const NodeDemand &demand, RenderState &state) const
{
    // Decode at the smallest size that still gives every output pixel at least one source pixel.
    const double scale = std::min(1.0, demand.scale);
    QSize want = size_;
    if (scale < 1.0 && scale > 0)
        want = QSize(std::max(1, int(std::ceil(size_.width() * scale))),
                     std::max(1, int(std::ceil(size_.height() * scale))));
    QImage img = ImageIO::decode(path_, want);
    if (img.isNull())
        return; // logged by the decoder; renders transparent
    SourcePixels px;
    px.scaleX = double(img.width()) / size_.width();
    px.scaleY = double(img.height()) / size_.height();
    px.image = std::move(img);
    state.setPrepared(this, std::move(px));
}

} // namespace vistrel
