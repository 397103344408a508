#pragma once
// The view of a desktop window: the surface's frames over the desktop picture. Without a
// compositor the window's transparent pixels would show black, so the view paints the part of the
// desktop picture under its screen first (DesktopPicture) and the photos over it; with a
// compositor it has no backdrop and stays transparent where there are no photos.
//
// Threads: main thread only (it is a widget).
#include "toolbox/KyCoreSurfaceView.h"

namespace vistrel {

class DesktopSurfaceView : public KyCoreSurfaceView {
    Q_OBJECT
public:
    explicit DesktopSurfaceView(std::shared_ptr<KyCoreSurface> surface, QWidget *parent = nullptr);

    // Null: nothing under the photos.
    void setBackdrop(const QImage &backdrop);
    const QImage &backdrop() const { return backdrop_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage backdrop_;
};

} // namespace vistrel
