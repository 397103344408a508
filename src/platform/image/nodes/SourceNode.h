#pragma once
// Nodes that hold pixels: a Qt image in memory (premultiplied RGBA, 8 or 16 bits a channel) or a
// file that is decoded once per render, at the smallest size the render needs.
#include "platform/image/ImageNode.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <QString>

namespace vistrel {

// The pixels a source offers to one render. `image` is RGBA8888_Premultiplied,
// ARGB32_Premultiplied (bytes B, G, R, A: what the JPEG decoder writes, read as it is) or
// RGBA64_Premultiplied with Qt's top row first; one unit of the extent is `scaleX` by `scaleY`
// buffer pixels (1 for images in memory, below 1 for files decoded at reduced size).
struct SourcePixels {
    QImage image;
    double scaleX = 1;
    double scaleY = 1;
};

// Bilinear reads of a SourcePixels buffer without per-pixel calls into Qt. Positions are buffer
// pixel units, u to the right, v upwards from the buffer's bottom edge, pixel centres at +0.5;
// outside the buffer is transparent.
class SourceSampler {
public:
    explicit SourceSampler(const QImage &image)
        : bits_(image.constBits()), bpl_(image.bytesPerLine()), w_(image.width()), h_(image.height()),
          deep_(image.depth() == 64), bgra_(image.format() == QImage::Format_ARGB32_Premultiplied)
    {
    }
    void sample(double u, double v, float *out) const
    {
        if (u >= 0.5 && v >= 0.5 && u < w_ - 0.5 && v < h_ - 0.5) {
            const double fx = u - 0.5, fy = v - 0.5;
            const int x0 = int(fx), y0 = int(fy);
            const float ax = float(fx - x0), ay = float(fy - y0);
            interior(x0, y0, ax, ay, out);
            return;
        }
        if (u <= -0.5 || v <= -0.5 || u >= w_ + 0.5 || v >= h_ + 0.5) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        edge(u, v, out);
    }

    // For positions known to lie inside [0.5, width - 0.5) x [0.5, height - 0.5).
    void sampleInterior(double u, double v, float *out) const
    {
        const double fx = u - 0.5, fy = v - 0.5;
        const int x0 = int(fx), y0 = int(fy);
        const float ax = float(fx - x0), ay = float(fy - y0);
        interior(x0, y0, ax, ay, out);
    }
    // Positions in fixed point: buffer pixel units times 2^32.
    static constexpr double kFixedOne = 4294967296.0;
    // sampleInterior for pixels a <= x < b of a line whose pixel x lies at (u0 + x * du, v0 + x * dv),
    // all in fixed point (kFixedOne), every one known to lie inside. The positions advance by whole
    // integer steps, so a pixel's position does not depend on where the line starts, and the pixel
    // format is chosen once for the run.
    void sampleInteriorRun(int64_t u0, int64_t v0, int64_t du, int64_t dv, int a, int b, float *row) const
    {
        if (deep_)
            interiorRun<quint16, false>(u0, v0, du, dv, a, b, row);
        else if (bgra_)
            interiorRun<quint8, true>(u0, v0, du, dv, a, b, row);
        else
            interiorRun<quint8, false>(u0, v0, du, dv, a, b, row);
    }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    template <typename T, bool Bgra>
    void interiorRun(int64_t u0, int64_t v0, int64_t du, int64_t dv, int a, int b, float *row) const
    {
        constexpr float frac = 1.0f / 4294967296.0f;
        // Pixel centres at +0.5: the taps start half a pixel back.
        int64_t fu = u0 + a * du - (int64_t(1) << 31), fv = v0 + a * dv - (int64_t(1) << 31);
        for (int x = a; x < b; ++x, fu += du, fv += dv) {
            const int x0 = int(fu >> 32), y0 = int(fv >> 32);
            interior<T, Bgra>(x0, y0, float(uint32_t(fu)) * frac, float(uint32_t(fv)) * frac, row + 4 * x);
        }
    }
    void interior(int x0, int y0, float ax, float ay, float *out) const
    {
        if (deep_)
            interior<quint16, false>(x0, y0, ax, ay, out);
        else if (bgra_)
            interior<quint8, true>(x0, y0, ax, ay, out);
        else
            interior<quint8, false>(x0, y0, ax, ay, out);
    }
    // Channels of BGRA pixels are put in RGBA order after the weighted sum (the same sums).
    template <typename T, bool Bgra>
    void interior(int x0, int y0, float ax, float ay, float *out) const
    {
        constexpr float k = sizeof(T) == 1 ? 1.0f / 255.0f : 1.0f / 65535.0f;
        // A run in fixed point may reach the last column or row with a weight of zero for the
        // taps beyond it: those read the edge pixels again, never memory outside the picture.
        x0 = std::clamp(x0, 0, w_ - 1);
        y0 = std::clamp(y0, 0, h_ - 1);
        const int dx = x0 + 1 < w_ ? 4 : 0;
        const T *p0 = reinterpret_cast<const T *>(bits_ + bpl_ * (h_ - 1 - y0)) + 4 * x0;
        const T *p1 = reinterpret_cast<const T *>(bits_ + bpl_ * std::max(h_ - 2 - y0, 0)) + 4 * x0;
        const float w00 = (1 - ax) * (1 - ay) * k, w10 = ax * (1 - ay) * k, w01 = (1 - ax) * ay * k,
                    w11 = ax * ay * k;
#ifdef __SSE2__
        __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(w00), load(p0)), _mm_mul_ps(_mm_set1_ps(w10), load(p0 + dx))),
                              _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w01), load(p1)), _mm_mul_ps(_mm_set1_ps(w11), load(p1 + dx))));
        if constexpr (Bgra)
            r = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 0, 1, 2));
        _mm_storeu_ps(out, r);
#else
        for (int c = 0; c < 4; ++c) {
            const int from = Bgra && c < 3 ? 2 - c : c;
            out[c] = w00 * float(p0[from]) + w10 * float(p0[from + dx]) + w01 * float(p1[from]) + w11 * float(p1[from + dx]);
        }
#endif
    }
#ifdef __SSE2__
    static __m128 load(const quint8 *p)
    {
        int bytes;
        std::memcpy(&bytes, p, 4);
        const __m128i z = _mm_setzero_si128();
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), z), z));
    }
    static __m128 load(const quint16 *p)
    {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
    }
#endif
    void edge(double u, double v, float *out) const;

    const uchar *bits_;
    qsizetype bpl_;
    int w_, h_;
    bool deep_;
    bool bgra_; // 8-bit B, G, R, A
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
    // `image` must already be premultiplied RGBA (8 or 16 bits) or ARGB32_Premultiplied; origin =
    // its lower-left corner.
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
