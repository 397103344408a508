#pragma once
// KyCoreBandRenderer: a region of a layer of elements over a background, drawn a band of rows at a
// time from the top, for pictures too large to hold whole (a wallpaper of 12000 x 12000 pixels
// would take 1.1 GB as a layer cache). Each band is composed as the surface composes a layer
// (the elements, bottom to top, in batches of KyCoreSurface::kLayerBatch into 16-bit pixels, laid
// over the background) but only over the band's rows. Each element is asked to read ahead one band
// before the first band it reaches and rendered at that band; its image is kept for the next bands
// it reaches while the images kept hold at most kMaxKeptBytes of pixels in all, and let go after
// its last band. Beyond that an element is rendered again for each band it reaches, its image let
// go once the band's batch that draws it has been composed (a batch is composed early once the
// images rendered for it alone hold kMaxBatchBytes), and it reads ahead again for the next band.
// So the memory follows a band, not the number of elements crossing it: a 12000-pixel-wide band
// crossed by hundreds of photos keeps the pictures of some of them and reads the others again.
// Elements that the opaque parts of the ones above them hide entirely are neither read nor drawn
// (KyCoreSurfaceOcclusion).
//
//   region (y up)  ┌────────────┐ ◀ band 0 (the top rows)
//                  ├────────────┤ ◀ band 1
//                  └────────────┘ ◀ … the last band, maybe shorter
//
// Threads: one thread at a time per renderer, any thread (the elements' renders take their
// surface's lock); the draw pass of the elements' surface need not run.
#include "platform/image/Image.h"
#include "platform/image/Rect.h"
#include "toolbox/KyCoreElement.h"

#include <QImage>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vistrel {

class KyCoreBandRenderer {
public:
    static constexpr int kBandRows = 256;
    static constexpr std::size_t kMaxKeptBytes = 192u << 20;
    static constexpr std::size_t kMaxBatchBytes = 64u << 20;

    // `elements` bottom to top; `background` none: transparent; `region` the pixels drawn, in the
    // render space of the elements' surface; `maxKeptBytes` the pixels kept between bands (tests
    // choose smaller ones).
    KyCoreBandRenderer(std::vector<KyCoreElementPtr> elements, Image background, const PixelRect &region,
                       std::size_t maxKeptBytes = kMaxKeptBytes);
    ~KyCoreBandRenderer();
    KyCoreBandRenderer(const KyCoreBandRenderer &) = delete;
    KyCoreBandRenderer &operator=(const KyCoreBandRenderer &) = delete;

    int bandCount() const;
    int bandsDrawn() const;
    bool done() const { return bandsDrawn() == bandCount(); }
    // The next band's pixels, opaque (RGB32; Qt's row 0 its top row), as wide as the region.
    // `stop` is asked between elements and tiles: once it answers true the band is left
    // unfinished, and the answer is null, as it is after the last band or when memory fails.
    QImage next(const std::function<bool()> &stop = {});

    struct Counts {
        int renders = 0;               // elements rendered
        std::size_t peakKeptBytes = 0; // the most pixels kept between bands
    };
    Counts counts() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
