#pragma once
// PhotoBookTableView: the photo chooser's thumbnail grid. A table of 4 square columns whose rows
// and cell contents come from its delegate (the chooser); the table's own selection is never used,
// the delegate keeps the highlighted cell. The cell painter (PhotoChooserCell) draws the picture
// scaled to fill the cell, the highlight (a blue frame half a point wide, the picture inside it
// under a 25 % blue tint) and, for collections, a label wrapped to at most two lines on a dark
// rounded plate near the cell's bottom. PhotoChooserLibraryCell draws the rows of the library
// outlines: a 16 x 16 icon and the name in an 11-point font.
//
// A thumbnail's arrival redraws one cell (noteUpdatedThumbForPhoto), never the whole grid. Drawing
// never waits for an image to be decoded: the delegate answers from the shared thumbnail cache or
// a placeholder, and the rendered pixels of each picture are kept here, most recent first.
//
// Threads: main thread only.
#include "editor/chooser/PhotoChooserGrid.h"
#include "platform/image/Image.h"

#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <list>
#include <memory>
#include <optional>

class QMimeData;

namespace vistrel {

// What one cell shows: its picture, whether it is highlighted, and (collections) its label.
struct PhotoChooserCellValue {
    Image picture;
    bool highlighted = false;
    QString label;
};

// What the grid asks of its owner and tells it. The grid only reports what happened (which cell
// was clicked, which arrow key was pressed) and never reaches back into its owner; the owner keeps
// the highlight and drives the grid through its public members. The first three members are the
// grid's data and must be answered; the notifications do nothing unless overridden, and a delegate
// that does not override writeGridDrag refuses every drag.
class PhotoBookTableViewDelegate {
public:
    virtual ~PhotoBookTableViewDelegate() = default;
    virtual int numberOfRowsInGrid() const = 0;
    virtual std::optional<PhotoChooserCellValue> gridObjectValue(int column, int row) = 0;
    // -1 when no source is shown.
    virtual int rowForPhotoNo(int n) const = 0;
    virtual int colForPhotoNo(int n) const { return n % PhotoChooserGrid::kColumns; }
    // A left click or double click on `clicked` (row -1 below the last row or above the first).
    virtual void bookAction(GridCell clicked) { (void)clicked; }
    virtual void bookDoubleAction(GridCell clicked) { (void)clicked; }
    // The arrow keys.
    virtual void photoBookTableViewMoveUp() {}
    virtual void photoBookTableViewMoveDown() {}
    virtual void photoBookTableViewMoveLeft() {}
    virtual void photoBookTableViewMoveRight() {}
    // Fills the data of a drag of `pressed`, the cell of the mouse-down that starts it; false
    // refuses the drag.
    virtual bool writeGridDrag(QMimeData &data, GridCell pressed)
    {
        (void)data;
        (void)pressed;
        return false;
    }
};

// The rows of the library outlines (the chooser's and the smart photo-set sheet's): the item's icon
// at 4 points from the row's left edge, 16 x 16, and its name from 22 points on, 2 points below the
// row's top, in an 11-point font, cut at its end when too long.
class PhotoChooserLibraryCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QFont rowFont();
    static QRect iconRect(const QRect &row) { return QRect(row.x() + 4, row.y(), 16, 16); }
    static QRect nameRect(const QRect &row) { return QRect(row.x() + 22, row.y() + 2, row.width() - 22, row.height() - 2); }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class PhotoBookTableView : public QTableView {
    Q_OBJECT
public:
    explicit PhotoBookTableView(QWidget *parent = nullptr);
    ~PhotoBookTableView() override;

    void setGridDelegate(PhotoBookTableViewDelegate *delegate);
    // The row count may have changed: reads everything again.
    void reloadData();
    // Rows are as tall as column 0 is wide.
    void sizeToFit();
    // Redraws the one cell of photo n (nothing when it is not shown).
    void noteUpdatedThumbForPhoto(int n);
    // Redraws one cell.
    void setCellNeedsDisplay(GridCell cell);

    int lastMouseDownRow() const { return lastMouseDown_.row; }
    int lastMouseDownColumn() const { return lastMouseDown_.column; }
    // The cell under a point of the viewport (row -1 below the last row or above the first).
    GridCell cellAt(QPoint viewportPoint) const;
    // The rectangle of a cell in viewport coordinates.
    QRect cellRect(GridCell cell) const;
    void scrollToGridRow(int row);

    // The rendered pixels of a picture, kept for the next draws.
    QImage pixelsOf(const Image &picture);

    // A collection label's lines: each line of the label wrapped at words to `width`, at most two
    // lines in all, the second cut at its end when text is left over.
    static QStringList labelLines(const QString &label, const QFont &font, int width);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Model;
    class Cell;
    Model *model_;
    PhotoBookTableViewDelegate *delegate_ = nullptr;
    GridCell lastMouseDown_;
    QPoint pressPosition_;
    bool pressed_ = false;
    // Rendered pictures, most recently used first.
    std::list<std::pair<Image, QImage>> pixels_;
};

} // namespace vistrel
