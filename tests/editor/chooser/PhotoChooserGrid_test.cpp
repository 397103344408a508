// The chooser grid's shape and the moves of its highlight: collection rows first, photo rows after,
// empty cells at the ends of rows, and the arrow keys' refusals.
#include "editor/chooser/PhotoChooserGrid.h"

#include <gtest/gtest.h>

using namespace vistrel;
using Kind = PhotoChooserGrid::Kind;

// Checks PhotoChooserGrid as a four-column table: collection rows come first and photo rows after,
// each part taking its count divided by four, rounded up. The cases pin down what kindAt, indexAt
// and clickMovesHighlight return, and where each arrow key moves; a nullopt move is a refusal.
TEST(PhotoChooserGrid, CollectionsThenPhotosWithEmptyCellsAtTheRowEnds)
{
    // Five collections fill rows 0 and 1 (4 + 1) and nine photos fill rows 2 to 4 (4 + 4 + 1), so
    // there are 5 rows.
    const PhotoChooserGrid g{5, 9};
    EXPECT_EQ(g.rows(), 5);
    struct Case {
        GridCell cell;
        Kind kind;
        int index;
    };
    // Indexes count row by row within each part: {1,1} is 1*4+1 = 5, past the five collections;
    // {5,0} is (5-2)*4 = 12; {-1,0} is -4.
    for (const Case &c : {Case{{0, 3}, Kind::Collection, 3}, {{1, 0}, Kind::Collection, 4}, {{1, 1}, Kind::Empty, 5},
                          {{2, 0}, Kind::Photo, 0}, {{4, 0}, Kind::Photo, 8}, {{4, 1}, Kind::Empty, 9},
                          {{5, 0}, Kind::Empty, 12}, {{-1, 0}, Kind::Empty, -4}}) {
        SCOPED_TRACE(testing::Message() << c.cell.row << "," << c.cell.column);
        EXPECT_EQ(g.kindAt(c.cell), c.kind);
        // Only filled cells have their index checked; the index given for an empty case goes
        // unused.
        if (c.kind != Kind::Empty) {
            EXPECT_EQ(g.indexAt(c.cell), c.index);
        }
    }
    EXPECT_EQ(g.rowForPhotoNo(8), 4);
    EXPECT_EQ(PhotoChooserGrid::colForPhotoNo(8), 0);
    EXPECT_EQ((PhotoChooserGrid{0, 0}.rows()), 0);
    // Four collections fill exactly one row, and no photos add no rows.
    EXPECT_EQ((PhotoChooserGrid{4, 0}.rows()), 1);
}

TEST(PhotoChooserGrid, ClicksOnEmptyCellsKeepTheHighlightAndBelowTheLastRowRemoveIt)
{
    const PhotoChooserGrid g{5, 9};
    EXPECT_TRUE(g.clickMovesHighlight({2, 3}));
    EXPECT_FALSE(g.clickMovesHighlight({1, 1})) << "empty collection cell";
    EXPECT_FALSE(g.clickMovesHighlight({4, 2})) << "empty photo cell";
    // Row -1 is the cell the grid view reports for a click below its last row.
    EXPECT_TRUE(g.clickMovesHighlight({-1, 0})) << "below the last row";
}

TEST(PhotoChooserGrid, ArrowKeys)
{
    const PhotoChooserGrid g{5, 9};
    using Move = std::optional<GridCell> (PhotoChooserGrid::*)(GridCell) const;
    struct Case {
        const char *what;
        Move move;
        GridCell from;
        std::optional<GridCell> to;
    };
    const Case cases[] = {
        {"left from column 0 beeps", &PhotoChooserGrid::moveLeft, {2, 0}, std::nullopt},
        {"left", &PhotoChooserGrid::moveLeft, {2, 2}, GridCell{2, 1}},
        {"up from row 0 beeps", &PhotoChooserGrid::moveUp, {0, 1}, std::nullopt},
        {"up into a shorter row is not checked", &PhotoChooserGrid::moveUp, {2, 3}, GridCell{1, 3}},
        {"right from column 3 beeps", &PhotoChooserGrid::moveRight, {2, 3}, std::nullopt},
        {"right onto an empty cell beeps", &PhotoChooserGrid::moveRight, {1, 0}, std::nullopt},
        {"right past the last photo beeps", &PhotoChooserGrid::moveRight, {4, 0}, std::nullopt},
        {"right", &PhotoChooserGrid::moveRight, {3, 1}, GridCell{3, 2}},
        {"down into the collections' short row goes to column 0", &PhotoChooserGrid::moveDown, {0, 2}, GridCell{1, 0}},
        {"down from the collections into the photos", &PhotoChooserGrid::moveDown, {1, 0}, GridCell{2, 0}},
        {"down keeps the column", &PhotoChooserGrid::moveDown, {2, 3}, GridCell{3, 3}},
        {"down into the photos' short row goes to column 0", &PhotoChooserGrid::moveDown, {3, 2}, GridCell{4, 0}},
        {"down from the last row beeps", &PhotoChooserGrid::moveDown, {4, 0}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ((g.*c.move)(c.from), c.to);
    }
}
