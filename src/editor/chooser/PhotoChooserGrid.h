#pragma once
// The shape of the photo chooser's thumbnail grid for one source: 4 columns, first the rows of the
// source's child collections, then the rows of its photos. Cell (r, c) is collection r*4 + c in a
// collection row and photo (r - R)*4 + c in a photo row (R = collection rows); an index at or
// beyond the count is an empty cell. Also the rules by which a click and the arrow keys move the
// highlight.
//
// Pure; safe from any thread.
#include <optional>

namespace vistrel {

struct GridCell {
    int row = -1;
    int column = -1;
    bool operator==(const GridCell &) const = default;
};

struct PhotoChooserGrid {
    static constexpr int kColumns = 4;

    int collections = 0;
    int photos = 0;

    enum class Kind { Empty, Collection, Photo };

    int collectionRows() const { return (collections + 3) / 4; }
    int rows() const { return collectionRows() + (photos + 3) / 4; }
    Kind kindAt(GridCell cell) const;
    // The collection or photo index of a cell (meaningful for non-empty cells).
    int indexAt(GridCell cell) const;
    int rowForPhotoNo(int n) const { return n / 4 + collectionRows(); }
    static int colForPhotoNo(int n) { return n % 4; }

    // Whether a click on `cell` moves the highlight there: a collection or photo cell, or a click
    // below the last row (row -1), which removes the highlight. An empty cell keeps the highlight.
    bool clickMovesHighlight(GridCell cell) const;

    // The arrow keys from `from`; none: the move is refused (the caller beeps).
    std::optional<GridCell> moveLeft(GridCell from) const;
    std::optional<GridCell> moveUp(GridCell from) const;
    std::optional<GridCell> moveRight(GridCell from) const;
    std::optional<GridCell> moveDown(GridCell from) const;
};

} // namespace vistrel
