/*
 * Renders an image's node graph into float pixel views and Qt images on a thread pool. A render
 * plans first: Planner walks from the image's root node through its inputs, recording the pixel
 * rectangle and scale each node must supply. Nodes that need preparing are prepared in parallel
 * into separate states, which are merged into one RenderState. The output is then cut into square
 * tiles that the pool draws in parallel against that shared state. createQImage passes the tiles
 * to storePixels, which converts the premultiplied floats into the requested QImage format.
 */
#include "platform/image/Context.h"

#include "platform/base/Log.h"
#include "platform/image/LargeImage.h"
#include "platform/image/ThreadPool.h"

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vistrel {

struct Context::Private {
    std::unique_ptr<ThreadPool> pool;
    // The tile edge in pixels; every render reads it and setTileSize changes it.
    int tile = 64;
};

Context::Context(int threads) : d(new Private)
{
    // hardware_concurrency may report 0, so at least one thread is used.
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    d->pool = std::make_unique<ThreadPool>(threads);
}

Context::~Context() = default;

Context &Context::shared()
{
    // A function-local static, built on first use with as many threads as the hardware reports.
    static Context c(0);
    return c;
}

int Context::threadCount() const { return d->pool->threadCount(); }

// Sizes below 16 pixels are raised to 16.
void Context::setTileSize(int pixels) { d->tile = std::max(16, pixels); }

namespace {

struct Planner {
    // demand maps each reached node to the union of the rectangles and the largest scale asked of
    // it. toPrepare lists each node that needs preparation once, in the order it was first
    // reached.
    std::unordered_map<const ImageNode *, NodeDemand> demand;
    std::vector<const ImageNode *> toPrepare;

    void visit(const ImageNode *node, const Rect &asked, double scale)
    {
        // The request is clipped to the node's extent and widened to whole pixels, so nothing
        // outside the extent is asked of the node or its inputs.
        const Rect r = PixelRect::enclosing(asked.intersected(node->extent())).toRect();
        if (r.isEmpty())
            return;
        auto [it, fresh] = demand.try_emplace(node);
        NodeDemand &dm = it->second;
        // A node reached again is descended only when the new request reaches outside what it
        // already has or needs a larger scale, which stops repeated walks through shared inputs.
        if (!fresh && dm.rect.contains(r) && dm.scale >= scale)
            return;
        if (fresh && node->needsPrepare())
            toPrepare.push_back(node);
        dm.rect = dm.rect.united(r);
        dm.scale = std::max(dm.scale, scale);
        for (size_t i = 0; i < node->inputs().size(); ++i)
            visit(node->inputs()[i].get(), node->needRect(i, r), scale * node->inputScale(i));
    }
};

std::shared_ptr<RenderState> plan(const Image &image, const PixelRect &rect, ThreadPool &pool)
{
    auto state = std::make_shared<RenderState>();
    if (image.isNull())
        return state;
    Planner p;
    p.visit(image.node().get(), rect.toRect(), 1.0);
    if (p.toPrepare.empty())
        return state;
    // Each node prepares into a private state; the results are merged afterwards.
    std::vector<RenderState> parts(p.toPrepare.size());
    // Each task writes only its own entry of parts.
    pool.parallelFor(int(p.toPrepare.size()), [&](int i) {
        const ImageNode *n = p.toPrepare[size_t(i)];
        n->prepare(p.demand[n], parts[size_t(i)]);
    });
    // The merge runs serially after the parallel step; a node that stored nothing is left out.
    for (size_t i = 0; i < parts.size(); ++i)
        if (const std::any *a = parts[i].prepared(p.toPrepare[i]))
            state->setPrepared(p.toPrepare[i], *a);
    return state;
}

std::vector<PixelRect> tilesOf(const PixelRect &r, int tile)
{
    std::vector<PixelRect> tiles;
    // Tiles run row by row from the rect's corner, and edge tiles are cut to the rect: 150 by 70
    // with a tile of 64 gives widths 64, 64 and 22 and heights 64 and 6, so six tiles.
    for (int y = r.y; y < r.maxY(); y += tile)
        for (int x = r.x; x < r.maxX(); x += tile)
            tiles.push_back({x, y, std::min(tile, r.maxX() - x), std::min(tile, r.maxY() - y)});
    return tiles;
}

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Premultiplied pixels leave the float range here: alpha is clamped to [0, 1] and the colour to
// [0, alpha]. Filters may give colour above 1 (brightness, exposure, a hue turn); a pixel whose
// colour exceeded its alpha would make the compositors that blend these bytes overflow into false
// colours, and a translucent photo would not be its opaque self faded. Opaque pixels are clamped
// to [0, 1] as before.
inline void clampPremultiplied(float *p)
{
    const float a = clamp01(p[3]);
    p[3] = a;
    // Colour is clamped against the already clamped alpha, so (1.2, 0.5, -0.1, 0.8) becomes (0.8,
    // 0.5, 0, 0.8).
    for (int c = 0; c < 3; ++c)
        p[c] = p[c] < 0 ? 0 : (p[c] > a ? a : p[c]);
}

#ifdef __SSE2__
inline __m128 clampPremultiplied(__m128 v)
{
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    // All four lanes are clamped to [0, 1], then each lane takes its minimum with alpha broadcast
    // to every lane; alpha is unchanged by its own minimum.
    return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
}
#endif

// One premultiplied float pixel to four bytes R, G, B, A (or B, G, R, A), rounded and clamped.
inline quint32 toBytes(const float *p, bool bgra)
{
#ifdef __SSE2__
    __m128 v = clampPremultiplied(_mm_loadu_ps(p));
    // Adding 0.5 before truncation rounds to the nearest value, and the clamped inputs keep
    // results within 0..255.
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    if (bgra)
        i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
    i = _mm_packs_epi32(i, i);
    // Two saturating packs narrow the 32-bit lanes to bytes, and the low 32 bits then hold the
    // four bytes in lane order.
    i = _mm_packus_epi16(i, i);
    return quint32(_mm_cvtsi128_si32(i));
#else
    float q[4] = {p[0], p[1], p[2], p[3]};
    clampPremultiplied(q);
    const quint32 c[4] = {quint32(q[0] * 255.0f + 0.5f), quint32(q[1] * 255.0f + 0.5f), quint32(q[2] * 255.0f + 0.5f),
                          quint32(q[3] * 255.0f + 0.5f)};
    // For bgra, c[2] (blue) goes in the low byte; otherwise c[0] (red) does. Alpha is always the
    // high byte.
    return bgra ? (c[3] << 24) | (c[0] << 16) | (c[1] << 8) | c[2] : (c[3] << 24) | (c[2] << 16) | (c[1] << 8) | c[0];
#endif
}

// One premultiplied float pixel to four 16-bit channels.
inline void toShorts(const float *p, quint16 *d)
{
#ifdef __SSE2__
    __m128 v = clampPremultiplied(_mm_loadu_ps(p));
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f)));
    // Signed saturation packs 0..65535 after a shift by 32768; the shift is undone on the bits.
    i = _mm_sub_epi32(i, _mm_set1_epi32(32768));
    i = _mm_packs_epi32(i, i);
    // 65535 becomes 32767 after the shift, and 0x7FFF xor 0x8000 is 0xFFFF; 0 becomes -32768,
    // which is 0x8000, and then 0.
    i = _mm_xor_si128(i, _mm_set1_epi16(short(0x8000)));
    // Only the low 64 bits are stored, which hold the four packed channels.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), i);
#else
    float q[4] = {p[0], p[1], p[2], p[3]};
    clampPremultiplied(q);
    for (int c = 0; c < 4; ++c)
        d[c] = quint16(q[c] * 65535.0f + 0.5f);
#endif
}

} // namespace

void Context::render(const Image &image, const PixelView &out) const
{
    // An empty view is left untouched; a null image clears the view instead of rendering.
    if (out.rect.isEmpty())
        return;
    if (image.isNull()) {
        out.clear();
        return;
    }
    // Planning covers the whole output before any tile is drawn.
    auto state = plan(image, out.rect, *d->pool);
    const auto tiles = tilesOf(out.rect, d->tile);
    // Each tile draws into its own sub-view of out, so the tasks write separate pixels.
    d->pool->parallelFor(int(tiles.size()), [&](int i) { image.node()->draw(*state, out.sub(tiles[size_t(i)])); });
}

PixelBuffer Context::render(const Image &image, const PixelRect &rect) const
{
    // A buffer the size of rect, filled by the overload that takes a view.
    PixelBuffer buf(rect);
    render(image, buf.view());
    return buf;
}

void Context::renderTiles(const Image &image, const PixelRect &rect,
                          const std::function<void(const PixelView &)> &sink) const
{
    renderTiles(image, std::vector<PixelRect>{rect}, sink);
}

void Context::renderTiles(const Image &image, const std::vector<PixelRect> &rects,
                          const std::function<void(const PixelView &)> &sink,
                          const std::function<bool()> &abandoned) const
{
    // Planned once for the rects' bounding box; tiled rect by rect.
    PixelRect box;
    std::vector<PixelRect> tiles;
    // Empty rects are skipped for both the box and the tiles. The box grows to the bounding
    // rectangle, so any gap between two rects is planned as well.
    for (const PixelRect &r : rects) {
        if (r.isEmpty())
            continue;
        if (box.isEmpty()) {
            box = r;
        } else {
            const int x0 = std::min(box.x, r.x), y0 = std::min(box.y, r.y);
            box = {x0, y0, std::max(box.maxX(), r.maxX()) - x0, std::max(box.maxY(), r.maxY()) - y0};
        }
        const std::vector<PixelRect> some = tilesOf(r, d->tile);
        tiles.insert(tiles.end(), some.begin(), some.end());
    }
    // abandoned is polled before planning and again at the start of each tile; tiles that were
    // already drawn still reach the sink.
    if (tiles.empty() || (abandoned && abandoned()))
        return;
    auto state = plan(image, box, *d->pool);
    d->pool->parallelFor(int(tiles.size()), [&](int i) {
        if (abandoned && abandoned())
            return;
        // Each tile renders into its own scratch buffer, which lives only for this task, so sink
        // must copy whatever it keeps.
        ScratchBuffer buf(tiles[size_t(i)]);
        if (image.isNull())
            buf.view().clear();
        else
            image.node()->draw(*state, buf.view());
        sink(buf.view());
    });
}

void storePixels(const PixelView &src, uchar *bits, qsizetype bytesPerLine, QImage::Format f,
                 const PixelRect &dstRect)
{
    // Only the part of the tile that lies inside dstRect is written.
    const PixelRect r = src.rect.intersected(dstRect);
    for (int y = r.y; y < r.maxY(); ++y) {
        // Rows are stored flipped: pixel row y goes to image row dstRect.maxY() - 1 - y, so with
        // dstRect at y 0 and height 4, y 0 lands in the last image row.
        const int row = dstRect.maxY() - 1 - y;
        const float *s = src.at(r.x, y);
        uchar *line = bits + bytesPerLine * row;
        // The column offset inside the destination line, measured from dstRect's left edge.
        const int x0 = r.x - dstRect.x;
        switch (f) {
        case QImage::Format_RGBA64_Premultiplied: {
            quint16 *d = reinterpret_cast<quint16 *>(line) + 4 * x0;
            for (int i = 0; i < r.w; ++i)
                toShorts(s + 4 * i, d + 4 * i);
            break;
        }
        case QImage::Format_RGBA64: {
            quint16 *d = reinterpret_cast<quint16 *>(line) + 4 * x0;
            for (int i = 0; i < r.w; ++i, s += 4, d += 4) {
                // The pixel is unpremultiplied, then each channel is clamped and scaled to 16
                // bits.
                float p[4] = {s[0], s[1], s[2], s[3]};
                if (f == QImage::Format_RGBA64)
                    unpremultiplyPixel(p);
                for (int c = 0; c < 4; ++c)
                    d[c] = quint16(clamp01(p[c]) * 65535.0f + 0.5f);
            }
            break;
        }
        case QImage::Format_ARGB32_Premultiplied: {
            // The presenter's format (bytes B, G, R, A in memory).
            quint32 *d = reinterpret_cast<quint32 *>(line) + x0;
            for (int i = 0; i < r.w; ++i)
                d[i] = toBytes(s + 4 * i, true);
            break;
        }
        case QImage::Format_ARGB32:
        case QImage::Format_RGB32: {
            quint32 *d = reinterpret_cast<quint32 *>(line) + x0;
            for (int i = 0; i < r.w; ++i, s += 4, ++d) {
                float p[4] = {s[0], s[1], s[2], s[3]};
                // ARGB32 is unpremultiplied first, while RGB32 keeps the premultiplied colour and
                // has its alpha forced to 255. Both store A, R, G, B from the high byte down.
                if (f == QImage::Format_ARGB32)
                    unpremultiplyPixel(p);
                if (f == QImage::Format_RGB32)
                    p[3] = 1;
                const quint32 R = quint32(clamp01(p[0]) * 255.0f + 0.5f), G = quint32(clamp01(p[1]) * 255.0f + 0.5f),
                              B = quint32(clamp01(p[2]) * 255.0f + 0.5f), A = quint32(clamp01(p[3]) * 255.0f + 0.5f);
                *d = (A << 24) | (R << 16) | (G << 8) | B;
            }
            break;
        }
        case QImage::Format_RGBA8888_Premultiplied: {
            quint32 *d = reinterpret_cast<quint32 *>(line) + x0;
            for (int i = 0; i < r.w; ++i)
                d[i] = toBytes(s + 4 * i, false);
            break;
        }
        default: { // RGBA8888(_Premultiplied)
            uchar *d = line + 4 * x0;
            for (int i = 0; i < r.w; ++i, s += 4, d += 4) {
                float p[4] = {s[0], s[1], s[2], s[3]};
                // The non-premultiplied format is unpremultiplied; otherwise the colour is clamped
                // to its alpha first.
                if (f == QImage::Format_RGBA8888)
                    unpremultiplyPixel(p);
                else
                    clampPremultiplied(p);
                for (int c = 0; c < 4; ++c)
                    d[c] = uchar(clamp01(p[c]) * 255.0f + 0.5f);
            }
            break;
        }
        }
    }
}

QImage Context::createQImage(const Image &image, const Rect &rect, QImage::Format format) const
{
    // An empty or infinite rect gives a null image.
    if (rect.isEmpty() || rect.isInfinite())
        return {};
    // Fractional edges are widened to whole pixels, so the image covers all of rect.
    const PixelRect pr = PixelRect::enclosing(rect);
    switch (format) {
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBA64:
        break;
    default:
        // Any other format falls back to premultiplied RGBA8888.
        format = QImage::Format_RGBA8888_Premultiplied;
    }
    QImage out = newLargeImage(pr.w, pr.h, format);
    // A failed allocation is logged and gives a null image without rendering.
    if (out.isNull()) {
        Log::logf("image: cannot allocate %dx%d pixels", pr.w, pr.h);
        return {};
    }
    uchar *bits = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    // Each tile writes only its own pixels of out, whatever order the tiles arrive in.
    renderTiles(image, pr, [&](const PixelView &tile) { storePixels(tile, bits, bpl, format, pr); });
    return out;
}

} // namespace vistrel
