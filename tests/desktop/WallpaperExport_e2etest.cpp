// Both programs on an X server with two screens side by side, under a desktop picture of one colour
// per screen: the editor's wallpaper export, one file per screen or one file of a chosen size,
// shows what the desktop program shows (the same photos at the same places over the same picture).
#include "support/BothPrograms.h"
#include "support/DummyXorgScreens.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

using namespace vistrel;
using namespace bothprograms;

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
constexpr std::uint32_t kLeftPicture = 0x40a0a0, kRightPicture = 0xa06020;

const std::vector<desktopstore::Photo> kPhotos{
    {1, QColor(220, 20, 20), 0.2, 0.5, 0.12},
    {2, QColor(30, 200, 40), 0.5, 0.4, 0.12}, // across the seam
    {3, QColor(230, 220, 40), 0.8, 0.6, 0.1},
};

std::vector<std::string> exportWallpaper(const QString &path, bool perScreen, int width, int height)
{
    const QDBusMessage reply =
        editorCall("ExportWallpaper", {path, perScreen, width, height});
    std::vector<std::string> files;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return files;
    const QByteArray data = reply.arguments().first().toByteArray();
    const Value list =
        PropertyList::parse(std::string_view(data.constData(), std::size_t(data.size()))).value_or(Value());
    for (std::size_t i = 0; i < list.size(); ++i)
        files.push_back(list.at(i).stringValue());
    return files;
}

int distance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The largest colour difference between the two pictures, both reduced to a coarse grid of cells
// (so JPEG noise and the smoothing of edges average out), and where it is.
std::pair<int, QPoint> largestDifference(const QImage &a, const QImage &b, QSize cells)
{
    const QImage ca = a.scaled(cells, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage cb = b.scaled(cells, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::pair<int, QPoint> worst{0, QPoint()};
    for (int y = 0; y < cells.height(); ++y)
        for (int x = 0; x < cells.width(); ++x)
            if (const int d = distance(ca.pixelColor(x, y), cb.pixelColor(x, y)); d > worst.first)
                worst = {d, QPoint(x, y)};
    return worst;
}

// The X server outlives the programs on it: it is a base made before (so ended after) them.
struct TwoScreens {
    DummyXorgScreens server{kScreenW, kScreenH};
};

class WallpaperExport : public TwoScreens, public BothPrograms, public ::testing::Test {};

} // namespace

TEST_F(WallpaperExport, FilesOfTheAskedSizeShowWhatTheDesktopShows)
{
    if (const QString why = server.start(); !why.isEmpty())
        GTEST_SKIP() << "no X server with two screens: " << why.toStdString();
    desktopprobe::publishRootPicture(server.connection(), kLeftPicture, kRightPicture);
    const QColor left{QRgb(kLeftPicture)}, right{QRgb(kRightPicture)};

    // The desktop shows every photo at its place over the picture of each screen.
    const auto showsSet = [&](const QImage &shown) {
        if (shown.size() != QSize(2 * kScreenW, kScreenH))
            return false;
        for (const desktopstore::Photo &p : kPhotos)
            if (!near(shown.pixelColor(int(p.x * shown.width()), int((1 - p.y) * shown.height())), p.colour))
                return false;
        return near(shown.pixelColor(5, 5), left) && near(shown.pixelColor(shown.width() - 5, 5), right);
    };
    ASSERT_NO_FATAL_FAILURE(startBothOver(kPhotos, false, showsSet, server.display()));
    if (IsSkipped())
        return;
    const QImage desktop = desktopShows().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(showsSet(desktop));

    QTemporaryDir folder;
    // One file per screen, each of its screen's size and showing its half of the desktop.
    const QString chosen = folder.filePath("Wallpaper.jpg");
    const std::vector<std::string> screens = exportWallpaper(chosen, true, 0, 0);
    ASSERT_EQ(screens, (std::vector<std::string>{folder.filePath("Wallpaper screen 1.jpg").toStdString(),
                                                 folder.filePath("Wallpaper screen 2.jpg").toStdString()}));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("screen " + std::to_string(i + 1));
        const QImage file(QString::fromStdString(screens[std::size_t(i)]));
        ASSERT_EQ(file.size(), QSize(kScreenW, kScreenH));
        const QImage part = desktop.copy(i * kScreenW, 0, kScreenW, kScreenH);
        const auto [difference, at] = largestDifference(file, part, QSize(kScreenW / 16, kScreenH / 16));
        EXPECT_LT(difference, 24) << "at cell " << at.x() << "," << at.y();
    }

    // One file of a chosen size holds the whole layout (of the layout's proportions here, so the
    // photos keep their shapes and the desktop's picture can be compared cell by cell).
    const QString whole = folder.filePath("Whole.jpeg");
    ASSERT_EQ(exportWallpaper(whole, false, 960, 300), (std::vector<std::string>{whole.toStdString()}));
    const QImage file(whole);
    ASSERT_EQ(file.size(), QSize(960, 300));
    const auto [difference, at] = largestDifference(file, desktop, QSize(80, 25));
    EXPECT_LT(difference, 32) << "at cell " << at.x() << "," << at.y();
    for (const desktopstore::Photo &p : kPhotos)
        EXPECT_TRUE(near(file.pixelColor(int(p.x * file.width()), int((1 - p.y) * file.height())), p.colour))
            << "photo " << p.id;
}
