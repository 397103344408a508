/*
 * Turns a source's pixel buffer into float RGBA output. render gets the buffer from pixels() and
 * copies rows directly when buffer pixels line up one to one with whole-number extent coordinates.
 * Otherwise it samples each output pixel centre bilinearly through SourceSampler. The file node
 * decodes in prepare and stores the result in the render state, where pixels() reads it back, so
 * prepare has to run before render; without it the file renders transparent.
 */
#include "platform/image/nodes/SourceNode.h"

#include "platform/image/ImageIO.h"

#include <cmath>

namespace vistrel {

namespace {

template <typename T>
void copyRows(const QImage &img, int ox, int oy, const PixelView &out)
{
    // Maps integer channel values to 0..1, dividing by 255 for 8-bit and by 65535 for 16-bit
    // channels.
    constexpr float k = sizeof(T) == 1 ? 1.0f / 255.0f : 1.0f / 65535.0f;
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        // Buffer rows run top first while extent y runs upwards, so y - oy counts from the bottom
        // row; e.g. height 100 and y = oy read row 99.
        const int row = img.height() - 1 - (y - oy);
        // The offset is out.rect.x - ox pixels of four channels each.
        const T *s = reinterpret_cast<const T *>(img.constScanLine(row)) + 4 * (out.rect.x - ox);
        float *d = out.row(y);
        const int n = out.rect.w * 4;
        for (int i = 0; i < n; ++i)
            d[i] = float(s[i]) * k;
    }
}

// Bytes B, G, R, A into R, G, B, A floats.
void copyBgraRows(const QImage &img, int ox, int oy, const PixelView &out)
{
    constexpr float k = 1.0f / 255.0f;
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        const int row = img.height() - 1 - (y - oy);
        const uchar *s = img.constScanLine(row) + 4 * (out.rect.x - ox);
        float *d = out.row(y);
        for (int i = 0; i < out.rect.w; ++i, s += 4, d += 4) {
            d[0] = float(s[2]) * k;
            d[1] = float(s[1]) * k;
            d[2] = float(s[0]) * k;
            d[3] = float(s[3]) * k;
        }
    }
}

} // namespace

void SourceNode::sample(const SourcePixels &px, double u, double v, float *out)
{
    SourceSampler(px.image).sample(u, v, out);
}

void SourceSampler::edge(double u, double v, float *out) const
{
    // Same tap arithmetic as the interior path, but floor keeps negative positions right where
    // int() would round toward zero, and taps outside the buffer add nothing, so the rim fades to
    // transparent.
    const double fx = u - 0.5, fy = v - 0.5;
    const double flx = std::floor(fx), fly = std::floor(fy);
    const int x0 = int(flx), y0 = int(fly);
    const float ax = float(fx - flx), ay = float(fy - fly);
    const float w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    const float k = deep_ ? 1.0f / 65535.0f : 1.0f / 255.0f;
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int t = 0; t < 4; ++t) {
        const int px = x0 + (t & 1), py = y0 + (t >> 1);
        if (w[t] == 0 || px < 0 || py < 0 || px >= w_ || py >= h_)
            continue;
        const uchar *row = bits_ + bpl_ * (h_ - 1 - py);
        for (int c = 0; c < 4; ++c) {
            // BGRA buffers hold red and blue swapped, so channel 0 reads byte 2 and channel 2
            // reads byte 0.
            const int from = bgra_ && c < 3 ? 2 - c : c;
            const float value = deep_ ? float(reinterpret_cast<const quint16 *>(row)[4 * px + from])
                                      : float(row[4 * px + from]);
            out[c] += w[t] * k * value;
        }
    }
}

void SourceNode::render(const RenderState &state, const PixelView &out) const
{
    const SourcePixels *px = pixels(state);
    // Missing prepared pixels or a null image draw transparent instead of failing.
    if (!px || px->image.isNull()) {
        out.clear();
        return;
    }
    const Rect &e = extent();
    // An unscaled buffer at an integer origin lines up one to one with output pixels, so rows are
    // copied without sampling.
    if (px->scaleX == 1 && px->scaleY == 1 && e.x == std::floor(e.x) && e.y == std::floor(e.y)) {
        // out.rect lies inside the pixel extent, which is exactly the buffer.
        if (px->image.depth() == 64)
            copyRows<quint16>(px->image, int(e.x), int(e.y), out);
        else if (px->image.format() == QImage::Format_ARGB32_Premultiplied)
            copyBgraRows(px->image, int(e.x), int(e.y), out);
        else
            copyRows<quint8>(px->image, int(e.x), int(e.y), out);
        return;
    }
    const SourceSampler sampler(px->image);
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        float *d = out.row(y);
        // From extent units to buffer units: the pixel centre's distance from the extent origin,
        // times the decode scale.
        const double v = (y + 0.5 - e.y) * px->scaleY;
        for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4)
            sampler.sample((x + 0.5 - e.x) * px->scaleX, v, d);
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
    // Null when prepare stored nothing, as after a failed decode.
    return a ? std::any_cast<SourcePixels>(a) : nullptr;
}

void FileSourceNode::prepare(const NodeDemand &demand, RenderState &state) const
{
    // Decode at the smallest size that still gives every output pixel at least one source pixel.
    const double scale = std::min(1.0, demand.scale);
    QSize want = size_;
    // A scale of 0 or less, or of 1, decodes at full size; e.g. 1000 x 600 at 0.25 asks for 250 x
    // 150, rounded up and at least 1 so no side becomes zero.
    if (scale < 1.0 && scale > 0)
        want = QSize(std::max(1, int(std::ceil(size_.width() * scale))),
                     std::max(1, int(std::ceil(size_.height() * scale))));
    QImage img = ImageIO::decode(path_, want);
    if (img.isNull())
        return; // logged by the decoder; renders transparent
    SourcePixels px;
    // Taken from the decoded size rather than from `want`, so sampling follows whatever size the
    // decoder returned.
    px.scaleX = double(img.width()) / size_.width();
    px.scaleY = double(img.height()) / size_.height();
    px.image = std::move(img);
    state.setPrepared(this, std::move(px));
}

} // namespace vistrel
