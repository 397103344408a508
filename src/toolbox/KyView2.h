#pragma once
// Small views the editor's window layouts are made of:
//
//   KyView2        a plain view that draws nothing; its flipped flag is kept for the layouts that
//                  set it (Qt's widget coordinates are always y-down, so the flag changes nothing
//                  in how children are placed).
//   KyColoredView  fills itself with a colour (a second one while its window is not active or a
//                  sheet is starting on it) or stretches an image over itself, and draws thin grey
//                  lines along its top, bottom and right edges on request. A colour and an image
//                  are never both set: setting one drops the other.
//   KySplitView    a splitter whose divider is a thin grey line (1 point) or a thick divider (10
//                  points: a gradient framed by two grey lines), with a manual resize drag that
//                  changes only the first pane's width.
//
// The grey of every line: white 165/255, opaque.
//
// Threads: main thread only (they are widgets).
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <functional>
#include <optional>

class QMouseEvent;

namespace vistrel {

class KyView2 : public QWidget {
    Q_OBJECT
public:
    explicit KyView2(QWidget *parent = nullptr);
    bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped) { flipped_ = flipped; }

private:
    bool flipped_ = false;
};

class KyColoredView : public KyView2 {
    Q_OBJECT
public:
    static QColor lineGrey() { return QColor(165, 165, 165); }

    // White, no lines.
    explicit KyColoredView(QWidget *parent = nullptr);

    // Drops the image; an invalid colour leaves none. Redraws.
    void setColor(const QColor &color);
    std::optional<QColor> color() const { return color_; }
    void setInactiveColor(const QColor &color);
    // Drops the colour. Redraws.
    void setImage(const QImage &image);
    const QImage &image() const { return image_; }
    // Take effect at the next draw.
    void setDrawLineAbove(bool on) { lineAbove_ = on; }
    void setDrawLineBelow(bool on) { lineBelow_ = on; }
    void setDrawLineRight(bool on) { lineRight_ = on; }
    // Set while a sheet is starting on the view's window: the inactive colour is drawn meanwhile.
    // The view sets it itself when a modal window starts blocking its window; the window's next
    // activation or deactivation, or the end of the block, clears it.
    void setBeginningSheet(bool on);
    bool isBeginningSheet() const { return beginningSheet_; }
    bool isOpaque() const { return color_.has_value() || !image_.isNull(); }
    // The fill colour the next draw uses (none when only an image or nothing is set). A view in no
    // window (no parent and not shown) draws its colour.
    std::optional<QColor> fillColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Follows the window the view lies in, to hear when a sheet begins on it.
    void watchWindow();
    void sheetBegins();

    QPointer<QWidget> watchedWindow_;
    std::optional<QColor> color_;
    std::optional<QColor> inactiveColor_;
    QImage image_;
    bool lineAbove_ = false;
    bool lineBelow_ = false;
    bool lineRight_ = false;
    bool beginningSheet_ = false;
};

class KySplitView : public QSplitter {
    Q_OBJECT
public:
    static constexpr int kThickDivider = 10;
    static constexpr int kThinDivider = 1;

    explicit KySplitView(QWidget *parent = nullptr);
    explicit KySplitView(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Stores the style and redraws (the divider thickness follows).
    void setThick(bool thick);
    bool isThick() const { return thick_; }
    int dividerThickness() const { return thick_ ? kThickDivider : kThinDivider; }

    // The smallest width the first pane may be dragged to (the delegate's constraint); none: any.
    void setMinimumFirstPaneWidth(std::function<int(int proposed)> constrain) { constrain_ = std::move(constrain); }

    // The manual resize drag of the first pane, by positions in the split view's coordinates:
    // the width changes by the horizontal distance moved, raised to the constraint when that is
    // larger; there is no upper bound and the other panes are not adjusted.
    void prepareResizeDrag(QPointF position);
    void resizeDrag(QPointF position);
    void endResizeDrag(QPointF position) { (void)position; }

protected:
    QSplitterHandle *createHandle() override;

private:
    bool thick_ = false;
    QPointF dragStartMouse_;
    float dragStartLeftWidth_ = 0;
    std::function<int(int)> constrain_;
};

} // namespace vistrel
