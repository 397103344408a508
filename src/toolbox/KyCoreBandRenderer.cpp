#include "toolbox/KyCoreBandRenderer.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/ImageAccumulator.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceOcclusion.h"
#include "platform/image/nodes/SourceNode.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

namespace vistrel {

namespace {

// The bytes of the pixels an image holds in memory (each picture once, however often the recipe
// uses it); files read at render time and computed layers hold none.
std::size_t heldBytes(const Image &image)
{
    std::size_t bytes = 0;
    std::unordered_set<const ImageNode *> seen;
    std::vector<const ImageNode *> next;
    if (image.node())
        next.push_back(image.node().get());
    while (!next.empty()) {
        const ImageNode *node = next.back();
        next.pop_back();
        if (!seen.insert(node).second)
            continue;
        if (const auto *source = dynamic_cast<const MemorySourceNode *>(node))
            bytes += std::size_t(source->image().sizeInBytes());
        for (const NodePtr &input : node->inputs())
            next.push_back(input.get());
    }
    return bytes;
}

} // namespace

struct KyCoreBandRenderer::Private {
    std::vector<KyCoreElementPtr> elements;
    Image background;
    PixelRect region;
    std::size_t maxKeptBytes = kMaxKeptBytes;
    bool planned = false;
    // The elements drawn, in the order of the first band they reach (their top row, highest
    // first; bottom to top among equals), their top row and their lowest.
    std::vector<std::size_t> order;
    std::vector<int> top, bottom;
    std::size_t askedAhead = 0, reached = 0;
    // The elements reached that reach the band being drawn or a lower one, by their place on the
    // layer (bottom to top).
    std::set<std::size_t> crossing;
    // Their rendered images kept for the next bands, within maxKeptBytes in all.
    struct Kept {
        Image image;
        std::size_t bytes = 0;
    };
    std::map<std::size_t, Kept> kept;
    std::size_t keptBytes = 0;
    int drawn = 0;
    Counts counts;

    bool stopped(const std::function<bool()> &stop) const { return stop && stop(); }
    bool plan(const std::function<bool()> &stop);
    PixelRect band(int index) const
    {
        const int y1 = region.maxY() - index * kBandRows;
        const int y0 = std::max(region.y, y1 - kBandRows);
        return {region.x, y0, region.w, y1 - y0};
    }
    // The image of the element at `index` for `band`: kept from a band before, or rendered now
    // (and kept when the kept images leave room for it and it reaches a lower band). Null when
    // it shows nothing there; `held` tells whether the caller holds the only reference.
    Image imageFor(std::size_t index, const PixelRect &band, bool &held);
    // The element goes back to what it holds between renders.
    void release(std::size_t index);
    // The elements' layer over the band: in batches, into 16-bit pixels as a layer cache holds it.
    Image layer(const PixelRect &band, const std::function<bool()> &stop);
};

bool KyCoreBandRenderer::Private::plan(const std::function<bool()> &stop)
{
    std::vector<std::optional<KyCoreElement::Coverage>> coverages;
    coverages.reserve(elements.size());
    for (const KyCoreElementPtr &e : elements) {
        if (coverages.size() % KyCoreSurface::kLayerBatch == 0 && stopped(stop))
            return false;
        coverages.push_back(e->coverage());
    }
    const std::vector<bool> hidden = KyCoreSurfaceOcclusion::hidden(coverages, region);
    top.assign(elements.size(), region.maxY());
    bottom.assign(elements.size(), region.y);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (hidden[i])
            continue;
        // An element whose extent is not known is rendered for every band until its image tells.
        if (coverages[i]) {
            const PixelRect extent = PixelRect::enclosing(coverages[i]->extent);
            top[i] = std::min(region.maxY(), extent.maxY());
            bottom[i] = std::max(region.y, extent.y);
        }
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return top[a] > top[b]; });
    planned = true;
    return true;
}

void KyCoreBandRenderer::Private::release(std::size_t index)
{
    const KyCoreElementPtr &element = elements[index];
    if (!element->doCache() && !element->isSelected())
        element->dropCaches();
}

Image KyCoreBandRenderer::Private::imageFor(std::size_t index, const PixelRect &band, bool &held)
{
    held = false;
    Image image;
    if (const auto it = kept.find(index); it != kept.end()) {
        image = it->second.image;
    } else {
        image = elements[index]->renderElement();
        ++counts.renders;
        if (image.isNull())
            return image;
        bottom[index] = std::max(bottom[index], PixelRect::enclosing(image.extent()).y);
        const std::size_t bytes = bottom[index] < band.y ? heldBytes(image) : 0;
        if (bottom[index] < band.y && keptBytes + bytes <= maxKeptBytes) {
            kept.emplace(index, Kept{image, bytes});
            keptBytes += bytes;
        } else {
            held = true;
        }
    }
    if (PixelRect::enclosing(image.extent()).intersected(band).isEmpty())
        return {};
    return image;
}

Image KyCoreBandRenderer::Private::layer(const PixelRect &band, const std::function<bool()> &stop)
{
    std::optional<ImageAccumulator> pixels;
    std::vector<Image> batch;
    std::vector<std::size_t> drawnOnce;
    Rect covered;
    // A batch is composed once it holds kLayerBatch images, or pictures of kMaxBatchBytes rendered
    // for this band alone, and its images are let go then.
    std::size_t batchBytes = 0;
    const auto compose = [&] {
        Image composed;
        for (const Image &image : batch)
            composed = composed.isNull() ? image : image.compositedOver(composed);
        if (!pixels) {
            pixels.emplace(band.toRect(), ImageAccumulator::PixelFormat::RGBA16);
            pixels->setAbandoned(stop);
            pixels->setImage(composed);
        } else {
            pixels->composeOver(composed, {PixelRect::enclosing(covered).intersected(band)});
        }
        batch.clear();
        covered = Rect();
        batchBytes = 0;
        // The elements drawn for this band alone start reading again for the next one.
        for (const std::size_t index : drawnOnce) {
            release(index);
            if (bottom[index] < band.y)
                elements[index]->readAhead();
        }
        drawnOnce.clear();
    };
    for (const std::size_t index : crossing) {
        if (stopped(stop))
            return {};
        bool held = false;
        const Image image = imageFor(index, band, held);
        if (image.isNull()) {
            if (!kept.count(index))
                release(index);
            continue;
        }
        batch.push_back(image);
        covered = covered.isEmpty() ? image.extent() : covered.united(image.extent());
        if (held) {
            drawnOnce.push_back(index);
            batchBytes += heldBytes(image);
        }
        if (batch.size() == KyCoreSurface::kLayerBatch || batchBytes >= kMaxBatchBytes) {
            compose();
            if (stopped(stop))
                return {};
        }
    }
    if (!batch.empty())
        compose();
    if (!pixels || stopped(stop))
        return {};
    return pixels->image();
}

KyCoreBandRenderer::KyCoreBandRenderer(std::vector<KyCoreElementPtr> elements, Image background,
                                       const PixelRect &region, std::size_t maxKeptBytes)
    : d(std::make_unique<Private>())
{
    d->maxKeptBytes = maxKeptBytes;
    d->elements = std::move(elements);
    d->background = background.isNull() ? background : background.cropped(region.toRect());
    d->region = region.isEmpty() ? PixelRect{} : region;
}

KyCoreBandRenderer::~KyCoreBandRenderer() = default;

int KyCoreBandRenderer::bandCount() const { return (d->region.h + kBandRows - 1) / kBandRows; }

int KyCoreBandRenderer::bandsDrawn() const { return d->drawn; }

QImage KyCoreBandRenderer::next(const std::function<bool()> &stop)
{
    if (done() || (!d->planned && !d->plan(stop)))
        return {};
    const PixelRect band = d->band(d->drawn);
    // The elements that reach the next band start reading; those that reach this one are drawn.
    for (; d->askedAhead < d->order.size() && d->top[d->order[d->askedAhead]] > band.y - kBandRows; ++d->askedAhead)
        d->elements[d->order[d->askedAhead]]->readAhead();
    for (; d->reached < d->order.size() && d->top[d->order[d->reached]] > band.y; ++d->reached)
        d->crossing.insert(d->order[d->reached]);
    const Image layer = d->layer(band, stop);
    if (d->stopped(stop))
        return {};
    const Image frame = layer.isNull() ? d->background : layer.compositedOver(d->background);
    QImage pixels(band.w, band.h, QImage::Format_ARGB32_Premultiplied);
    if (pixels.isNull()) {
        Log::logf("image: cannot allocate %dx%d pixels", band.w, band.h);
        return {};
    }
    pixels.fill(Qt::transparent);
    if (!frame.isNull()) {
        uchar *bits = pixels.bits();
        const qsizetype bpl = pixels.bytesPerLine();
        Context::shared().renderTiles(
            frame, {band},
            [&](const PixelView &tile) { storePixels(tile, bits, bpl, QImage::Format_ARGB32_Premultiplied, band); },
            stop);
    }
    if (d->stopped(stop))
        return {};
    // What reaches no lower band goes, and with it what its element holds for its render.
    for (auto it = d->crossing.begin(); it != d->crossing.end();) {
        const std::size_t index = *it;
        if (d->bottom[index] < band.y) {
            ++it;
            continue;
        }
        if (const auto kept = d->kept.find(index); kept != d->kept.end()) {
            d->keptBytes -= kept->second.bytes;
            d->kept.erase(kept);
        }
        d->release(index);
        it = d->crossing.erase(it);
    }
    d->counts.peakKeptBytes = std::max(d->counts.peakKeptBytes, d->keptBytes);
    ++d->drawn;
    return std::move(pixels).convertToFormat(QImage::Format_RGB32);
}

KyCoreBandRenderer::Counts KyCoreBandRenderer::counts() const { return d->counts; }

} // namespace vistrel
