#pragma once
// The presenter of a surface that is never shown: exports and tests. It draws as soon as the
// surface needs display (on the main thread, on the main loop's next turn) and keeps the pixels
// of the last frame. Its view is always "showing".
//
//     auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 1920, 1080));
//     KyCoreOffscreenPresenter presenter(surface);
//     ... add elements ...
//     surface->display();
//     QImage shown = presenter.pixels();
#include "toolbox/KyCoreSurfacePresenter.h"

#include <memory>

namespace vistrel {

class KyCoreSurface;

class KyCoreOffscreenPresenter final : public KyCoreSurfacePresenter {
public:
    // Attaches itself to the surface (main thread).
    explicit KyCoreOffscreenPresenter(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreOffscreenPresenter() override;
    KyCoreOffscreenPresenter(const KyCoreOffscreenPresenter &) = delete;
    KyCoreOffscreenPresenter &operator=(const KyCoreOffscreenPresenter &) = delete;

    // The pixels of the last frame, Qt's row 0 at the view's top.
    const QImage &pixels() const { return pixels_; }
    int framesPresented() const { return frames_; }

    void scheduleDisplay() override;
    void presentFrame(const QImage &pixels) override;

private:
    std::shared_ptr<KyCoreSurface> surface_;
    QImage pixels_;
    int frames_ = 0;
};

} // namespace vistrel
