/*
 * Draws the chooser's thumbnail grid and the library outline rows, and turns mouse and key input
 * into calls on the grid's delegate. Model holds no data: it only reports the delegate's row count
 * and the column count. Cell paints each cell by asking the delegate for the cell's value and
 * taking its pixels from pixelsOf, a list of rendered pictures ordered by use and capped at
 * kKeptPixels. A mouse-down records its cell and position, a move past the drag distance starts
 * one drag from that cell, and arrow keys go to the delegate.
 */
#include "editor/chooser/PhotoBookTableView.h"

#include "toolbox/KyCoreUtils.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTextOption>

namespace vistrel {

namespace {
// Rendered pictures kept for drawing: a few screens of 200 x 200 thumbnails.
constexpr size_t kKeptPixels = 240;
// Colour of both the highlight frame and its tint.
const QColor kHighlight(51, 102, 255);
} // namespace

// The cells' contents never pass through the model: data() is empty, and Cell asks the view's
// delegate directly, so rowCount is the only thing the table learns from here (zero while no
// delegate is set).
class PhotoBookTableView::Model : public QAbstractTableModel {
public:
    explicit Model(PhotoBookTableView &view) : QAbstractTableModel(&view), view_(view) {}
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() || !view_.delegate_ ? 0 : view_.delegate_->numberOfRowsInGrid();
    }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : PhotoChooserGrid::kColumns;
    }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    // An empty reset pair is enough because nothing is stored: the table drops its indexes and
    // asks rowCount again.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    PhotoBookTableView &view_;
};

// Draws one grid cell from the value the chooser gives for it.
class PhotoBookTableView::Cell : public QStyledItemDelegate {
public:
    explicit Cell(PhotoBookTableView &view) : QStyledItemDelegate(&view), view_(view) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!view_.delegate_)
            return;
        const std::optional<PhotoChooserCellValue> value = view_.delegate_->gridObjectValue(index.column(), index.row());
        // A cell the delegate has no value for stays blank.
        if (!value)
            return;
        const QRect frame = option.rect;
        p->save();
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->setClipRect(frame);
        const QImage pixels = view_.pixelsOf(value->picture);
        if (!value->highlighted) {
            drawPicture(*p, QRectF(frame), pixels);
        } else {
            // Composed at twice the cell's size and drawn scaled down: a blue frame one unit (half
            // a point) wide, and inside it the picture under a 25 % blue tint.
            QImage cell(frame.size() * 2, QImage::Format_ARGB32_Premultiplied);
            cell.fill(kHighlight);
            QPainter c(&cell);
            c.setRenderHint(QPainter::SmoothPixmapTransform);
            const QRect inside = cell.rect().adjusted(1, 1, -1, -1);
            c.fillRect(inside, Qt::white);
            c.setClipRect(inside);
            drawPicture(c, QRectF(cell.rect()), pixels);
            QColor tint = kHighlight;
            tint.setAlphaF(0.25);
            c.fillRect(inside, tint);
            c.end();
            p->drawImage(QRectF(frame), cell);
        }
        if (!value->label.isEmpty())
            drawLabel(*p, frame, value->label);
        p->restore();
    }

private:
    // The picture scaled to fill `frame`, the overflow cropped evenly.
    static void drawPicture(QPainter &p, const QRectF &frame, const QImage &pixels)
    {
        if (pixels.isNull())
            return;
        // The larger ratio makes the picture cover the frame. Example: a 400 x 200 picture in a
        // 100 x 100 frame gives scale max(0.25, 0.5) = 0.5, so 200 x 100 is drawn from x = -50,
        // and the caller's clip crops 50 on each side.
        const double scale = std::max(frame.width() / pixels.width(), frame.height() / pixels.height());
        const QSizeF size(pixels.width() * scale, pixels.height() * scale);
        const QPointF middle = frame.center();
        p.drawImage(QRectF(middle.x() - size.width() / 2, middle.y() - size.height() / 2, size.width(), size.height()), pixels);
    }

    static void drawLabel(QPainter &p, const QRect &frame, const QString &label)
    {
        QFont font = QApplication::font();
        font.setPointSizeF(9);
        const QFontMetrics metrics(font);
        // Two points narrower than the cell, so the plate, one point wider than the text on each
        // side, stays within the cell.
        const QStringList lines = labelLines(label, font, frame.width() - 2);
        int w = 0;
        for (const QString &line : lines)
            w = std::max(w, metrics.horizontalAdvance(line));
        const int h = metrics.lineSpacing() * int(lines.size());
        // Centred horizontally, with its bottom 2 points above the cell's bottom.
        const QRect text(frame.x() + frame.width() / 2 - w / 2, frame.y() + frame.height() - 2 - h, w, h);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(text).adjusted(-1, -1, 1, 1), 4, 4);
        p.fillPath(plate, QColor(0, 0, 0, 77));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, lines.join('\n'));
    }

    PhotoBookTableView &view_;
};

QStringList PhotoBookTableView::labelLines(const QString &label, const QFont &font, int width)
{
    width = std::max(width, 1);
    QStringList lines;
    QString leftOver; // the text from the second line on
    const QStringList paragraphs = label.split('\n');
    // Stops at two lines, so later paragraphs are never laid out once two lines exist.
    for (int i = 0; i < paragraphs.size() && lines.size() < 2; ++i) {
        QTextLayout layout(paragraphs[i], font);
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
            line.setLineWidth(width);
            // trimmed drops the space left at a word wrap.
            lines << paragraphs[i].mid(line.textStart(), line.textLength()).trimmed();
            if (lines.size() == 2)
                leftOver = paragraphs.mid(i).join(' ').mid(line.textStart());
        }
        layout.endLayout();
    }
    // The last line shows what is left, cut at its end.
    if (lines.size() == 2)
        lines[1] = QFontMetrics(font).elidedText(leftOver.simplified(), Qt::ElideRight, width);
    return lines;
}

QFont PhotoChooserLibraryCell::rowFont()
{
    // A point of the layout is a pixel of the screen at 1x, as everywhere in the window layouts.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    return font;
}

void PhotoChooserLibraryCell::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row's background and selection as the style draws them; the icon and name by hand.
    QStyleOptionViewItem background(option);
    // The text, icon and decoration are cleared so the style draws only the background and
    // selection; otherwise the name and icon would be drawn twice.
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, p, widget);

    p->save();
    const QRect row = option.rect;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull())
        icon.paint(p, iconRect(row));
    const QFont font = rowFont();
    const QRect name = nameRect(row);
    p->setFont(font);
    p->setPen(option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText) : QColor(Qt::black));
    p->drawText(name, Qt::AlignLeft | Qt::AlignTop,
                QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, name.width()));
    p->restore();
}

QSize PhotoChooserLibraryCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QFontMetrics metrics(rowFont());
    // 22 is the name's left offset and 4 is trailing room; the height is at least 18, or the font
    // height plus nameRect's 2-point top offset.
    return QSize(22 + metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 4,
                 std::max(18, 2 + metrics.height()));
}

PhotoBookTableView::PhotoBookTableView(QWidget *parent) : QTableView(parent), model_(new Model(*this))
{
    setModel(model_);
    setItemDelegate(new Cell(*this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The highlight is kept by the delegate, not by the table's selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setShowGrid(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows are as tall as the columns are wide: a scroller that came and went with the grid's
    // height would change the width it leaves, and with it the height of the rows, and could end
    // hidden with the last row cut off. It stays.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    // mouseMoveEvent starts drags itself, so the table's own drag handling is turned off.
    setDragEnabled(false); // drags start here, from the last mouse-down cell
}

PhotoBookTableView::~PhotoBookTableView() = default;

// The delegate is not owned; reloading makes the grid read its rows from the new delegate at once.
void PhotoBookTableView::setGridDelegate(PhotoBookTableViewDelegate *delegate)
{
    delegate_ = delegate;
    reloadData();
}

void PhotoBookTableView::reloadData()
{
    model_->reset();
    sizeToFit();
}

void PhotoBookTableView::sizeToFit()
{
    // Integer division with a floor of 1: a viewport that is not laid out yet (width 0) still gets
    // rows 1 high instead of 0.
    const int width = std::max(1, viewport()->width() / PhotoChooserGrid::kColumns);
    verticalHeader()->setDefaultSectionSize(width);
    viewport()->update();
}

void PhotoBookTableView::resizeEvent(QResizeEvent *event)
{
    // Recomputed on each resize so rows stay as tall as the columns are wide.
    QTableView::resizeEvent(event);
    sizeToFit();
}

GridCell PhotoBookTableView::cellAt(QPoint point) const { return {rowAt(point.y()), columnAt(point.x())}; }

QRect PhotoBookTableView::cellRect(GridCell cell) const
{
    // A row or column of -1 (outside the grid) yields an empty rectangle, which
    // setCellNeedsDisplay ignores.
    if (cell.row < 0 || cell.column < 0)
        return {};
    return visualRect(model_->index(cell.row, cell.column));
}

void PhotoBookTableView::setCellNeedsDisplay(GridCell cell)
{
    const QRect r = cellRect(cell);
    if (!r.isEmpty())
        viewport()->update(r);
}

void PhotoBookTableView::noteUpdatedThumbForPhoto(int n)
{
    if (!delegate_)
        return;
    const int row = delegate_->rowForPhotoNo(n);
    // Covers the -1 the delegate returns when no source is shown, and rows that the model has not
    // counted yet.
    if (row < 0 || row >= model_->rowCount({}))
        return;
    setCellNeedsDisplay({row, delegate_->colForPhotoNo(n)});
}

void PhotoBookTableView::scrollToGridRow(int row)
{
    // With an empty grid, a request for row 0 still scrolls to the top; other rows out of range do
    // nothing.
    if (row >= 0 && row < model_->rowCount({}))
        scrollTo(model_->index(row, 0));
    else if (row == 0)
        verticalScrollBar()->setValue(0);
}

QImage PhotoBookTableView::pixelsOf(const Image &picture)
{
    // A null picture gives a null image, which drawPicture skips.
    if (picture.isNull())
        return {};
    for (auto it = pixels_.begin(); it != pixels_.end(); ++it) {
        if (it->first == picture) {
            // A hit moves its node to the front without copying, so the entries used least
            // recently are the ones dropped at the back.
            if (it != pixels_.begin())
                pixels_.splice(pixels_.begin(), pixels_, it);
            return pixels_.front().second;
        }
    }
    // Thumbnails and chooser icons come flipped for a view whose y axis points down: their first
    // row in the y-up plane is the top of what is shown.
    QImage pixels = KyCoreUtils::imageFromCoreImage(picture).mirrored(false, true);
    pixels_.emplace_front(picture, pixels);
    // At most kKeptPixels entries: each miss adds one at the front and then drops the oldest.
    if (pixels_.size() > kKeptPixels)
        pixels_.pop_back();
    return pixels;
}

void PhotoBookTableView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // Any button records the cell and position, but only a left press arms a drag and reports the
    // click.
    lastMouseDown_ = cellAt(event->position().toPoint());
    pressPosition_ = event->position().toPoint();
    pressed_ = event->button() == Qt::LeftButton;
    if (pressed_ && delegate_)
        delegate_->bookAction(lastMouseDown_);
}

void PhotoBookTableView::mouseMoveEvent(QMouseEvent *event)
{
    if (!pressed_ || !delegate_ || !(event->buttons() & Qt::LeftButton))
        return;
    // A move shorter than the platform's drag distance leaves the press a click.
    if ((event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before anything else, so one press starts at most one drag.
    pressed_ = false;
    auto *data = new QMimeData;
    // When the delegate refuses, nothing takes the data, so it is deleted here; an accepted
    // QMimeData is owned by the QDrag.
    if (!delegate_->writeGridDrag(*data, lastMouseDown_)) {
        delete data;
        return;
    }
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // The cell's picture, three quarters opaque.
    if (const std::optional<PhotoChooserCellValue> value =
            delegate_->gridObjectValue(lastMouseDown_.column, lastMouseDown_.row)) {
        const QImage pixels = pixelsOf(value->picture);
        if (!pixels.isNull()) {
            // Fits within 96 x 96 and keeps the aspect ratio; for example, a 200 x 100 picture
            // becomes 96 x 48.
            QImage faded(pixels.size().scaled(96, 96, Qt::KeepAspectRatio), QImage::Format_ARGB32_Premultiplied);
            faded.fill(Qt::transparent);
            QPainter p(&faded);
            p.setOpacity(0.75);
            p.drawImage(faded.rect(), pixels);
            p.end();
            drag->setPixmap(QPixmap::fromImage(faded));
        }
    }
    drag->exec(Qt::CopyAction);
}

void PhotoBookTableView::mouseReleaseEvent(QMouseEvent *event)
{
    (void)event;
    pressed_ = false;
}

void PhotoBookTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double click moves the recorded cell, and clearing pressed_ keeps the
    // mouse movement that follows from starting a drag.
    lastMouseDown_ = cellAt(event->position().toPoint());
    pressed_ = false;
    if (event->button() == Qt::LeftButton && delegate_)
        delegate_->bookDoubleAction(lastMouseDown_);
}

void PhotoBookTableView::keyPressEvent(QKeyEvent *event)
{
    // Without a delegate, keys get the table's default handling.
    if (!delegate_) {
        QTableView::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        delegate_->photoBookTableViewMoveUp();
        return;
    case Qt::Key_Down:
        delegate_->photoBookTableViewMoveDown();
        return;
    case Qt::Key_Left:
        delegate_->photoBookTableViewMoveLeft();
        return;
    case Qt::Key_Right:
        delegate_->photoBookTableViewMoveRight();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->ignore(); // the window's default button
        return;
    default:
        QTableView::keyPressEvent(event);
    }
}

} // namespace vistrel
