// The grid on its own: with a delegate that answers only the grid's data, every click, double
// click and arrow key reaches it as a report of what happened, and drags are refused.
#include "editor/chooser/PhotoBookTableView.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QTest>

#include <vector>

namespace vistrel {
namespace {

// Answers the data of a grid of `rows` rows and records what it is told.
struct RecordingDelegate : PhotoBookTableViewDelegate {
    int rows = 2;
    std::vector<std::pair<char, GridCell>> told;
    int numberOfRowsInGrid() const override { return rows; }
    std::optional<PhotoChooserCellValue> gridObjectValue(int, int) override { return PhotoChooserCellValue{}; }
    int rowForPhotoNo(int n) const override { return n / PhotoChooserGrid::kColumns; }
    void bookAction(GridCell clicked) override { told.emplace_back('c', clicked); }
    void bookDoubleAction(GridCell clicked) override { told.emplace_back('d', clicked); }
    void photoBookTableViewMoveUp() override { told.emplace_back('u', GridCell{}); }
    void photoBookTableViewMoveRight() override { told.emplace_back('r', GridCell{}); }
};

// Answers only the data: the notifications and the drag keep their defaults.
struct DataOnlyDelegate : PhotoBookTableViewDelegate {
    int numberOfRowsInGrid() const override { return 1; }
    std::optional<PhotoChooserCellValue> gridObjectValue(int, int) override { return PhotoChooserCellValue{}; }
    int rowForPhotoNo(int) const override { return 0; }
};

TEST(PhotoBookTableViewTest, ReportsTheCellOfEachClickAndTheArrowKeys)
{
    RecordingDelegate delegate;
    PhotoBookTableView grid;
    grid.resize(400, 400);
    grid.setGridDelegate(&delegate);
    grid.show();
    QWidget *viewport = grid.viewport();
    const QPoint inCell = grid.cellRect({1, 2}).center();
    const QPoint belowLastRow(grid.cellRect({1, 0}).center().x(), grid.cellRect({1, 0}).bottom() + 20);
    ASSERT_LT(belowLastRow.y(), viewport->height());

    QTest::mouseClick(viewport, Qt::LeftButton, {}, inCell);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, belowLastRow);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, inCell);
    QTest::mouseClick(viewport, Qt::RightButton, {}, inCell); // not a click of the grid
    QTest::keyClick(&grid, Qt::Key_Up);
    QTest::keyClick(&grid, Qt::Key_Right);
    QTest::keyClick(&grid, Qt::Key_Left); // not answered by this delegate: nothing

    const std::vector<std::pair<char, GridCell>> expected{
        {'c', {1, 2}}, {'c', {-1, 0}}, {'d', {1, 2}}, {'u', {}}, {'r', {}}};
    EXPECT_EQ(delegate.told, expected);
    EXPECT_EQ(grid.lastMouseDownRow(), 1);
    EXPECT_EQ(grid.lastMouseDownColumn(), 2);
}

TEST(PhotoBookTableViewTest, ADelegateThatAnswersOnlyTheDataRefusesDrags)
{
    DataOnlyDelegate delegate;
    QMimeData data;
    EXPECT_FALSE(static_cast<PhotoBookTableViewDelegate &>(delegate).writeGridDrag(data, {0, 0}));
    EXPECT_TRUE(data.formats().isEmpty());

    PhotoBookTableView grid;
    grid.resize(400, 400);
    grid.setGridDelegate(&delegate);
    grid.show();
    const QPoint inCell = grid.cellRect({0, 1}).center();
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, inCell);
    QTest::mouseMove(grid.viewport(), inCell + QPoint(40, 40));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, inCell + QPoint(40, 40));
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(grid.lastMouseDownColumn(), 1);
}

} // namespace
} // namespace vistrel
