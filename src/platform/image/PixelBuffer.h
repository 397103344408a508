#pragma once
// Float pixel storage of the render path: premultiplied RGBA, four floats a pixel, values
// sRGB-encoded as they come from the files (no linearisation). Row `rect.y` is stored first and
// rows run upwards, like the engine's y axis.
//
// PixelView is a non-owning window onto such storage; PixelBuffer owns its memory; ScratchBuffer
// borrows memory from a stack private to the calling thread (no locks), for the temporary inputs a
// node renders while it works on one tile. ScratchBuffers are local variables of render
// functions: never stored, moved or handed to another thread.
#include "platform/image/Rect.h"

#include <cstddef>
#include <memory>

namespace vistrel {

struct PixelView {
    float *data = nullptr;  // pixel (rect.x, rect.y)
    std::ptrdiff_t stride = 0; // floats from one row to the next
    PixelRect rect;

    float *row(int y) const { return data + std::ptrdiff_t(y - rect.y) * stride; }
    float *at(int x, int y) const { return row(y) + std::ptrdiff_t(x - rect.x) * 4; }
    // The same memory restricted to r, which must lie inside rect.
    PixelView sub(const PixelRect &r) const { return {at(r.x, r.y), stride, r}; }
    // The same memory with every coordinate moved by (dx, dy).
    PixelView shifted(int dx, int dy) const
    {
        return {data, stride, {rect.x + dx, rect.y + dy, rect.w, rect.h}};
    }
    void fill(float r, float g, float b, float a) const;
    void clear() const { fill(0, 0, 0, 0); }
    // Sets every pixel outside `keep` (a rect inside `rect` or anywhere) to transparent.
    void clearOutside(const PixelRect &keep) const;
};

class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(const PixelRect &rect); // cleared to transparent
    PixelView view() const { return {data_.get(), std::ptrdiff_t(rect_.w) * 4, rect_}; }
    const PixelRect &rect() const { return rect_; }
    const float *pixel(int x, int y) const { return view().at(x, y); }

private:
    std::unique_ptr<float[]> data_;
    PixelRect rect_;
};

class ScratchBuffer {
public:
    // Not cleared: the node that asks for it writes every pixel it later reads.
    explicit ScratchBuffer(const PixelRect &rect);
    ~ScratchBuffer();
    ScratchBuffer(const ScratchBuffer &) = delete;
    ScratchBuffer &operator=(const ScratchBuffer &) = delete;
    const PixelView &view() const { return view_; }

private:
    float *block_ = nullptr;
    std::size_t capacity_ = 0; // index of the block in the thread's scratch stack
    PixelView view_;
};

// Conversions between premultiplied and straight colour for one pixel (alpha 0 gives 0).
inline void unpremultiplyPixel(float *p)
{
    const float a = p[3];
    if (a > 0) {
        const float inv = 1.0f / a;
        p[0] *= inv;
        p[1] *= inv;
        p[2] *= inv;
    } else {
        p[0] = p[1] = p[2] = 0;
    }
}
inline void premultiplyPixel(float *p)
{
    p[0] *= p[3];
    p[1] *= p[3];
    p[2] *= p[3];
}

} // namespace vistrel

namespace vistrel {

// Bilinear sample of `view` at the point (x, y) of the plane (pixel centres at +0.5); pixels
// outside view.rect count as transparent. Writes four floats to `out`.
void sampleBilinear(const PixelView &view, double x, double y, float *out);

} // namespace vistrel
