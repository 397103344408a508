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
        std::memset(p, 0, sizeof(float) * 4 * size_t(k.x - rect.x));
        std::memset(p + 4 * size_t(k.maxX() - rect.x), 0, sizeof(float) * 4 * size_t(rect.maxX() - k.maxX()));
    }
}

PixelBuffer::PixelBuffer(const PixelRect &rect) : rect_(rect)
{
    const size_t n = size_t(std::max(0, rect.w)) * size_t(std::max(0, rect.h)) * 4;
    data_.reset(new float[std::max<size_t>(n, 4)]());
}

namespace {
// Blocks kept by each thread between tiles; a tile of a few nodes needs a handful of them.
struct ScratchPool {
    std::vector<std::pair<float *, size_t>> free;
    ~ScratchPool()
    {
        for (auto &b : free)
            delete[] b.first;
    }
};
thread_local ScratchPool t_pool;
constexpr size_t kKeepBlocks = 16;
} // namespace

ScratchBuffer::ScratchBuffer(const PixelRect &rect)
{
    const size_t need = std::max<size_t>(4, size_t(std::max(0, rect.w)) * size_t(std::max(0, rect.h)) * 4);
    auto &pool = t_pool.free;
    // Smallest free block that is large enough.
    size_t best = pool.size();
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i].second >= need && (best == pool.size() || pool[i].second < pool[best].second))
            best = i;
    if (best < pool.size()) {
        block_ = pool[best].first;
        capacity_ = pool[best].second;
        pool.erase(pool.begin() + std::ptrdiff_t(best));
    } else {
        block_ = new float[need];
        capacity_ = need;
    }
    view_ = {block_, std::ptrdiff_t(std::max(0, rect.w)) * 4, rect};
}

ScratchBuffer::~ScratchBuffer()
{
    auto &pool = t_pool.free;
    if (pool.size() >= kKeepBlocks) {
        // Give back the smallest block to keep the pool bounded.
        auto smallest = std::min_element(pool.begin(), pool.end(),
                                         [](auto &a, auto &b) { return a.second < b.second; });
        if (smallest->second < capacity_) {
            delete[] smallest->first;
            *smallest = {block_, capacity_};
        } else {
            delete[] block_;
        }
        return;
    }
    pool.emplace_back(block_, capacity_);
}

} // namespace vistrel

namespace vistrel {

void sampleBilinear(const PixelView &view, double x, double y, float *out)
{
    const double fx = x - 0.5, fy = y - 0.5;
    const double flx = std::floor(fx), fly = std::floor(fy);
    const int x0 = int(flx), y0 = int(fly);
    const float ax = float(fx - flx), ay = float(fy - fly);
    const float w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    out[0] = out[1] = out[2] = out[3] = 0;
    const PixelRect &r = view.rect;
    for (int k = 0; k < 4; ++k) {
        const int px = x0 + (k & 1), py = y0 + (k >> 1);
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
