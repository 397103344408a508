#include "toolbox/KyCoreBandRenderer.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/ImageAccumulator.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceOcclusion.h"

#include <algorithm>
#include <map>
#include <optional>

namespace vistrel {

struct KyCoreBandRenderer::Private {
    std::vector<KyCoreElementPtr> elements;
    Image background;
    PixelRect region;
    bool planned = false;
    // The elements drawn, in the order of the first band they reach (their top row, highest
    // first; bottom to top among equals), and that top row.
    std::vector<std::size_t> order;
    std::vector<int> top;
    std::size_t askedAhead = 0, rendered = 0;
    // The rendered images of the elements that reach the band being drawn or one below it, by
    // their place on the layer.
    std::map<std::size_t, Image> live;
    int drawn = 0;

    bool stopped(const std::function<bool()> &stop) const { return stop && stop(); }
    bool plan(const std::function<bool()> &stop);
    PixelRect band(int index) const
    {
        const int y1 = region.maxY() - index * kBandRows;
        const int y0 = std::max(region.y, y1 - kBandRows);
        return {region.x, y0, region.w, y1 - y0};
    }
    // The elements' layer over the band: in batches, into 16-bit pixels as a layer cache holds it.
    Image layer(const PixelRect &band, const std::function<bool()> &stop) const;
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
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (hidden[i])
            continue;
        // An element whose extent is not known is rendered for the first band.
        if (coverages[i])
            top[i] = std::min(region.maxY(), PixelRect::enclosing(coverages[i]->extent).maxY());
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return top[a] > top[b]; });
    planned = true;
    return true;
}

Image KyCoreBandRenderer::Private::layer(const PixelRect &band, const std::function<bool()> &stop) const
{
    std::vector<Image> crossing;
    for (const auto &[index, image] : live)
        if (!PixelRect::enclosing(image.extent()).intersected(band).isEmpty())
            crossing.push_back(image);
    if (crossing.empty())
        return {};
    ImageAccumulator pixels(band.toRect(), ImageAccumulator::PixelFormat::RGBA16);
    pixels.setAbandoned(stop);
    for (std::size_t from = 0; from < crossing.size(); from += KyCoreSurface::kLayerBatch) {
        const std::size_t to = std::min(crossing.size(), from + KyCoreSurface::kLayerBatch);
        Image composed;
        Rect covered;
        for (std::size_t i = from; i < to; ++i) {
            composed = composed.isNull() ? crossing[i] : crossing[i].compositedOver(composed);
            covered = covered.isEmpty() ? crossing[i].extent() : covered.united(crossing[i].extent());
        }
        if (from == 0)
            pixels.setImage(composed);
        else
            pixels.composeOver(composed, {PixelRect::enclosing(covered).intersected(band)});
        if (stopped(stop))
            return {};
    }
    return pixels.image();
}

KyCoreBandRenderer::KyCoreBandRenderer(std::vector<KyCoreElementPtr> elements, Image background,
                                       const PixelRect &region)
    : d(std::make_unique<Private>())
{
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
    // The elements that reach the next band start reading; those that reach this one are rendered.
    for (; d->askedAhead < d->order.size() && d->top[d->order[d->askedAhead]] > band.y - kBandRows; ++d->askedAhead)
        d->elements[d->order[d->askedAhead]]->readAhead();
    for (; d->rendered < d->order.size() && d->top[d->order[d->rendered]] > band.y; ++d->rendered) {
        if (d->stopped(stop))
            return {};
        const std::size_t index = d->order[d->rendered];
        if (Image image = d->elements[index]->renderElement(); !image.isNull())
            d->live.emplace(index, std::move(image));
    }
    const Image layer = d->layer(band, stop);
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
    for (auto it = d->live.begin(); it != d->live.end();) {
        if (PixelRect::enclosing(it->second.extent()).y < band.y) {
            ++it;
            continue;
        }
        const KyCoreElementPtr &element = d->elements[it->first];
        if (!element->doCache() && !element->isSelected())
            element->dropCaches();
        it = d->live.erase(it);
    }
    ++d->drawn;
    return std::move(pixels).convertToFormat(QImage::Format_RGB32);
}

} // namespace vistrel
