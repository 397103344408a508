// The real program on an X server with six screens side by side (Xorg with the dummy driver): the
// display-set string of six screens is too long to name a file, yet the program shows the set,
// keeps its layout for that arrangement on disk and finds it again at its next start, listed once.
#include "library/StoreFiles.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "support/DesktopProgramProbe.h"
#include "support/DesktopStoreFixture.h"
#include "support/DummyXorgScreens.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>

#include <algorithm>
#include <cmath>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreens = 6, kScreenW = 800, kScreenH = 600;

// The display sets the set's "index.xml" lists.
std::vector<std::string> listedDisplaySets(const std::string &setId)
{
    std::vector<std::string> out;
    if (std::optional<Value> index = PropertyList::readArray(StoreFiles::photoSetFolder(setId) + "/index.xml")) {
        for (const Value &ds : index->asArray())
            out.push_back(ds.stringValue());
    }
    return out;
}

} // namespace

TEST(DesktopSixScreens, ShowsTheSetAndKeepsItsLayoutAcrossStarts)
{
    DummyXorgScreens server(kScreenW, kScreenH, kScreens);
    if (const QString why = server.start(); !why.isEmpty())
        GTEST_SKIP() << "no X server with six screens: " << why.toStdString();
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;

    // On the first screen, across the third and fourth, on the last.
    const std::vector<desktopstore::Photo> photos{
        {11, QColor(220, 30, 30), 0.08, 0.5, 0.3},
        {12, QColor(30, 200, 40), 0.5, 0.5, 0.3},
        {13, QColor(230, 220, 40), 0.92, 0.5, 0.3},
    };
    const std::string setId = desktopstore::prepare(photos);
    ASSERT_FALSE(setId.empty());
    publishRootPicture(server.connection(), 0x0000ff);

    const KySize desktop(kScreens * kScreenW, kScreenH);
    std::vector<QPoint> centres;
    for (const desktopstore::Photo &p : photos) {
        const PhotoGeometry g = desktopstore::geometryOf(p, desktop);
        centres.push_back(QPointF(g.cx, kScreenH - g.cy).toPoint());
    }
    auto everyPhotoShows = [&] {
        const QImage shown = server.grabRoot();
        if (shown.isNull())
            return false;
        for (size_t i = 0; i < photos.size(); ++i) {
            const QColor c = shown.pixelColor(centres[i]), want = photos[i].colour;
            if (std::abs(c.red() - want.red()) > 28 || std::abs(c.green() - want.green()) > 28 ||
                std::abs(c.blue() - want.blue()) > 28)
                return false;
        }
        return true;
    };

    std::string sixScreens;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        QProcess program;
        const Value s = startShown(program, server.display());
        ASSERT_FALSE(s.isNull()) << "the desktop was not shown";
        EXPECT_EQ(s["screenWindows"].size(), size_t(kScreens));
        EXPECT_TRUE(waitFor(everyPhotoShows, 10000)) << "not every photo showed at its centre";

        // The layout of the six screens is on disk under a name that fits, listed once.
        const std::vector<std::string> listed = listedDisplaySets(setId);
        const auto six = std::find_if(listed.begin(), listed.end(), [](const std::string &ds) {
            return std::count(ds.begin(), ds.end(), '[') == 2 * kScreens;
        });
        ASSERT_NE(six, listed.end());
        if (start == 0)
            sixScreens = *six;
        EXPECT_EQ(*six, sixScreens);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), sixScreens), 1);
        EXPECT_EQ(listed.size(), 2u);
        EXPECT_GT(("Photos-" + sixScreens + ".xml").size(), 255u);
        const std::optional<Value> layout =
            PropertyList::readArray(StoreFiles::photoSetFolder(setId) + "/" + StoreFiles::layoutFileName(sixScreens));
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->size(), photos.size());

        program.terminate();
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 0);
    }
}
