/*
 * Implements the float pixel views and buffers: filling and partial clearing of a view, an owning
 * zeroed buffer, and scratch buffers carved from a per-thread arena whose mark moves forward on
 * each take and back when the topmost takes are given back.
 */
#include "platform/image/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vistrel {

void PixelView::fill(float r, float g, float b, float a) const
{
    for (int y = rect.y; y < rect.maxY(); ++y) {
        float *p = row(y);
        if (r == 0 && g == 0 && b == 0 && a == 0) {
            std::memset(p, 0, sizeof(float) * 4 * size_t(rect.w));
            continue;
        }
        for (int i = 0; i < rect.w; ++i, p += 4) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
    }
}

void PixelView::clearOutside(const PixelRect &keep) const
{
    const PixelRect k = rect.intersected(keep);
    if (k.isEmpty()) {
        clear();
        return;
    }
    for (int y = rect.y; y < rect.maxY(); ++y) {
        float *p = row(y);
        if (y < k.y || y >= k.maxY()) {
            std::memset(p, 0, sizeof(float) * 4 * size_t(rect.w));
            continue;
        }
        // In the kept rows only the columns left and right of k are zeroed: rect x 0, w 10 with k
        // x 2, w 5 clears columns 0-1 and 7-9.
        std::memset(p, 0, sizeof(float) * 4 * size_t(k.x - rect.x));
        std::memset(p + 4 * size_t(k.maxX() - rect.x), 0, sizeof(float) * 4 * size_t(rect.maxX() - k.maxX()));
    }
}

PixelBuffer::PixelBuffer(const PixelRect &rect) : rect_(rect)
{
    const size_t n = size_t(std::max(0, rect.w)) * size_t(std::max(0, rect.h)) * 4;
    // The () zero-initialises the floats; at least four are allocated, so even an empty rect has a
    // non-null data pointer.
    data_.reset(new float[std::max<size_t>(n, 4)]());
}

namespace {
// Scratch memory of one thread: a stack of large chunks that only grows. Scratch buffers are
// made and destroyed in nested order (they live on the stack of recursive renders), so taking
// and giving back is moving a mark; after the first tiles no render allocates or faults pages.
struct ScratchArena {
    static constexpr size_t kChunkFloats = size_t(4) << 20; // 16 MiB
    struct Chunk {
        std::unique_ptr<float[]> data;
        size_t size;
    };
    struct Entry {
        size_t chunk, offset; // where the allocation began
        bool freed;
    };
    std::vector<Chunk> chunks;
    std::vector<Entry> stack;
    size_t chunk = 0, offset = 0;

    float *take(size_t n)
    {
        size_t c = chunk, o = offset;
        // Chunks without room for n from the mark on are skipped; their unused tails stay unused
        // until the mark moves back below them.
        while (c < chunks.size() && o + n > chunks[c].size) {
            ++c;
            o = 0;
        }
        if (c == chunks.size())
            chunks.push_back({std::unique_ptr<float[]>(new float[std::max(n, kChunkFloats)]), std::max(n, kChunkFloats)});
        // The entry saves the mark as it was before this take, not the block's start, so popping
        // it returns the mark to that point.
        stack.push_back({chunk, offset, false});
        chunk = c;
        offset = o + n;
        return chunks[c].data.get() + o;
    }
    void give(size_t index)
    {
        stack[index].freed = true;
        // An entry given back out of order stays marked until every entry above it is freed, and
        // then all are popped together: with A then B taken, freeing A moves nothing and freeing B
        // rewinds past both.
        while (!stack.empty() && stack.back().freed) {
            chunk = stack.back().chunk;
            offset = stack.back().offset;
            stack.pop_back();
        }
    }
};
thread_local ScratchArena t_arena;
} // namespace

ScratchBuffer::ScratchBuffer(const PixelRect &rect)
{
    const size_t need = std::max<size_t>(4, size_t(std::max(0, rect.w)) * size_t(std::max(0, rect.h)) * 4);
    // Read before take, which pushes the entry, so this is that entry's index.
    capacity_ = t_arena.stack.size(); // the entry's index
    block_ = t_arena.take(need);
    view_ = {block_, std::ptrdiff_t(std::max(0, rect.w)) * 4, rect};
}

ScratchBuffer::~ScratchBuffer() { t_arena.give(capacity_); }

} // namespace vistrel

namespace vistrel {

void sampleBilinear(const PixelView &view, double x, double y, float *out)
{
    // Shifting by half a pixel puts pixel centres on whole numbers: x 10.75, y 3.5 give x0 10, ax
    // 0.25, y0 3, ay 0, so weights 0.75 and 0.25 fall on pixels (10, 3) and (11, 3).
    const double fx = x - 0.5, fy = y - 0.5;
    const double flx = std::floor(fx), fly = std::floor(fy);
    const int x0 = int(flx), y0 = int(fly);
    const float ax = float(fx - flx), ay = float(fy - fly);
    const float w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    out[0] = out[1] = out[2] = out[3] = 0;
    const PixelRect &r = view.rect;
    for (int k = 0; k < 4; ++k) {
        const int px = x0 + (k & 1), py = y0 + (k >> 1);
        // Neighbours with zero weight are never read, and those outside the rect add nothing, as
        // transparent pixels.
        if (w[k] == 0 || px < r.x || py < r.y || px >= r.maxX() || py >= r.maxY())
            continue;
        const float *p = view.at(px, py);
        out[0] += w[k] * p[0];
        out[1] += w[k] * p[1];
        out[2] += w[k] * p[2];
        out[3] += w[k] * p[3];
    }
}

} // namespace vistrel
