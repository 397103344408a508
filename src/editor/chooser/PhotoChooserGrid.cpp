/*
 * Maps each cell of the chooser's 4-column grid to the collection or photo it shows, and decides
 * where a click or an arrow key may move the highlight. Every method splits at collectionRows():
 * rows above it index collections from 0, and rows from it index photos, again from 0. Results
 * depend only on the counts `collections` and `photos`, so the grid holds no other state.
 */
#include "editor/chooser/PhotoChooserGrid.h"

namespace vistrel {

PhotoChooserGrid::Kind PhotoChooserGrid::kindAt(GridCell cell) const
{
    // Out-of-range cells, including the default (-1, -1), are Empty rather than indexed.
    if (cell.row < 0 || cell.column < 0 || cell.column >= kColumns || cell.row >= rows())
        return Kind::Empty;
    const int index = indexAt(cell);
    // With 5 collections R is 2, so cell (1, 2) is collection 6, past the count and Empty, and
    // cell (2, 1) is photo 1.
    if (cell.row < collectionRows())
        return index < collections ? Kind::Collection : Kind::Empty;
    return index < photos ? Kind::Photo : Kind::Empty;
}

int PhotoChooserGrid::indexAt(GridCell cell) const
{
    const int R = collectionRows();
    return cell.row < R ? cell.row * 4 + cell.column : (cell.row - R) * 4 + cell.column;
}

bool PhotoChooserGrid::clickMovesHighlight(GridCell cell) const
{
    const int R = collectionRows();
    // Row -1 gives a negative index, so for any column below 4 the click counts as a move and
    // clears the highlight.
    if (cell.row >= R)
        return (cell.row - R) * 4 + cell.column < photos;
    return cell.row * 4 + cell.column < collections;
}

std::optional<GridCell> PhotoChooserGrid::moveLeft(GridCell from) const
{
    if (from.column >= 1)
        return GridCell{from.row, from.column - 1};
    return std::nullopt;
}

std::optional<GridCell> PhotoChooserGrid::moveUp(GridCell from) const
{
    if (from.row >= 1)
        return GridCell{from.row - 1, from.column};
    return std::nullopt;
}

std::optional<GridCell> PhotoChooserGrid::moveRight(GridCell from) const
{
    const int R = collectionRows();
    if (from.column + 1 >= kColumns)
        return std::nullopt;
    // The cell to the right must hold an item of the row's kind, so the empty tail of a last row
    // is never entered.
    const bool exists = from.row >= R ? (from.row - R) * 4 + from.column + 1 < photos
                                      : from.row * 4 + from.column + 1 < collections;
    if (!exists)
        return std::nullopt;
    return GridCell{from.row, from.column + 1};
}

std::optional<GridCell> PhotoChooserGrid::moveDown(GridCell from) const
{
    const int R = collectionRows();
    const int next = from.row + 1;
    // The first index of the next row and the count of its kind.
    const int first = next < R ? next * 4 : (next - R) * 4;
    const int count = next < R ? collections : photos;
    // With no collections and 6 photos, moving down from (0, 3) finds 4+3 past the count, so it
    // takes (1, 0); moving down from (1, 0) finds row 2 starts at 8 and refuses.
    if (first + from.column < count)
        return GridCell{next, from.column};
    if (first < count)
        return GridCell{next, 0};
    return std::nullopt;
}

} // namespace vistrel
