#pragma once
// KyCoreSurfaceView: the raster Qt widget that shows a KyCoreSurface. It paints the frames the
// surface composes (stretched over the widget when the quality renders fewer pixels), keeps the
// surface's frame in step with its geometry, and turns Qt's mouse, hover and drag events into
// the surface's event hooks (points in view coordinates, y up). Drags are read and checked by
// KyCoreDrag before the surface sees them.
//
// A redraw request from any thread reaches the widget as one repaint on the main loop; painting
// runs the surface's draw pass when the surface needs display (or nothing is shown yet), else it
// shows the last frame's pixels again.
//
// Threads: main thread only (it is a widget).
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurfacePresenter.h"

#include <QImage>
#include <QWidget>
#include <memory>

namespace vistrel {

class KyCoreSurface;

class KyCoreSurfaceView : public QWidget, public KyCoreSurfacePresenter {
    Q_OBJECT
public:
    explicit KyCoreSurfaceView(std::shared_ptr<KyCoreSurface> surface, QWidget *parent = nullptr);
    ~KyCoreSurfaceView() override;

    const std::shared_ptr<KyCoreSurface> &surface() const { return surface_; }
    // The pixels last shown (Qt's row 0 at the top).
    const QImage &shownPixels() const { return pixels_; }
    // What a see-through surface shows where its frame is clear, instead of clear pixels: for a
    // window that cannot be see-through (an X display without a compositing manager shows clear
    // pixels black). Stretched over the view; null for clear.
    void setBackdrop(const QImage &backdrop);

    void scheduleDisplay() override;
    void presentFrame(const QImage &pixels) override;
    bool isShowing() const override;
    void cursorChanged() override;
    void setCursorHidden(bool hidden) override;
    void dragTypesChanged() override;
    void setTracksMouse(bool on) override;
    std::optional<KyPoint> pointerLocation() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    KyPoint viewPoint(const QPointF &qtPoint) const;
    void updateSurfaceFrame();

    std::shared_ptr<KyCoreSurface> surface_;
    QImage pixels_;
    QImage backdrop_;
    KyCoreDrag drag_; // read once when a drag enters; its location follows the moves
    bool pressed_ = false;
};

} // namespace vistrel
