#pragma once
// The view of a desktop window: the surface's frames over the desktop picture. Without a
// compositor the window's transparent pixels would show black, so the view paints the part of the
// desktop picture under its screen first (DesktopPicture) and the photos over it; with a
// compositor it has no backdrop and stays transparent where there are no photos.
//
// When a load of the desktop changes what every screen shows, the view holds its next frame
// (holdNextFrame), showing the frame before meanwhile, until the frames of all screens of the load
// are drawn; then they are shown together (DesktopFrameGroup).
//
// Threads: main thread only (it is a widget).
#include "toolbox/KyCoreSurfaceView.h"

#include <memory>

namespace vistrel {

class DesktopFrameGroup;

class DesktopSurfaceView : public KyCoreSurfaceView {
    Q_OBJECT
public:
    explicit DesktopSurfaceView(std::shared_ptr<KyCoreSurface> surface, QWidget *parent = nullptr);

    ~DesktopSurfaceView() override;

    // Null: nothing under the photos.
    void setBackdrop(const QImage &backdrop);
    const QImage &backdrop() const { return backdrop_; }

    // The next frame the surface presents is held until every member of `group` has its own; the
    // view leaves a group it was in before. A hidden view, or one whose window the system does not
    // expose (and so does not paint), joins nothing.
    void holdNextFrame(const std::shared_ptr<DesktopFrameGroup> &group);
    void presentFrame(const QImage &pixels) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void leaveGroup();

    QImage backdrop_;
    std::shared_ptr<DesktopFrameGroup> group_;
    std::size_t member_ = 0;
    QImage held_;
};

} // namespace vistrel
