/*
 * Registers itself as its surface's presenter on construction, unregistering on destruction only
 * if still current. scheduleDisplay draws immediately, and presentFrame keeps and counts each
 * frame.
 */
#include "toolbox/KyCoreOffscreenPresenter.h"

#include "toolbox/KyCoreSurface.h"

namespace vistrel {

KyCoreOffscreenPresenter::KyCoreOffscreenPresenter(std::shared_ptr<KyCoreSurface> surface)
    : surface_(std::move(surface))
{
    surface_->setPresenter(this);
}

KyCoreOffscreenPresenter::~KyCoreOffscreenPresenter()
{
    if (surface_->presenter() == this)
        surface_->setPresenter(nullptr);
}

void KyCoreOffscreenPresenter::scheduleDisplay()
{
    surface_->displayIfNeeded();
}

void KyCoreOffscreenPresenter::presentFrame(const QImage &pixels)
{
    pixels_ = pixels;
    ++frames_;
}

} // namespace vistrel
