// Start-up of the desktop program on two 1920 x 1080 screens with a set of 30 photos: the time from
// starting the process to its first frame on screen, and its resident memory after that frame and
// after reload cycles such as the housekeeping reload of a long idle.
//
// The first frame is read off the X server: the moment every photo's centre shows its colour.
// Without a compositor a window's opacity is not applied, so the fade-in prescribed for showing the
// desktop does not delay what the server shows; the splash screen is turned off in the store. The
// moment the program reports its fade-in finished is printed too, less the 1 s fade.
//
// The set is stored for the display set the program finds, so it starts without copying it.
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "photo/PhotoGeometry.h"
#include "photo/PhotoRecord.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "DesktopBench.h"
#include "support/DesktopStoreFixture.h"
#include "TempHome.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

using namespace vistrel;
using namespace desktopprobe;
using desktopbench::pixel;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kPhotos = 30;
constexpr int kReloads = 30;

} // namespace

int main(int argc, char **argv)
{
    const auto server = desktopbench::twoScreens("desktop start-up", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    TempHome home;
    xcb_connection_t *c = server->connection();
    const xcb_window_t root = server->screen()->root;

    // 30 photos in six columns and five rows over both screens.
    std::vector<desktopstore::Photo> photos;
    std::vector<QPoint> centres;
    const KySize desktop(2 * kScreenW, kScreenH);
    for (int i = 0; i < kPhotos; ++i) {
        const double x = (i % 6 + 0.5) / 6, y = (i / 6 + 0.5) / 5;
        photos.push_back({i + 1, QColor::fromHsv(i * 7, 220, 230), x, y, 0.035});
        const Value record = PhotoRecord::withDefaults(Value::dictionary(
            {{"x", Value(x)}, {"y", Value(y)}, {"size", Value(0.035)}, {"rotation", Value(0.0)}, {"showCaption", Value(false)}}));
        const PhotoGeometry g = PhotoGeometry::forRecord(record, desktop, float(desktopstore::kPictureAspect));
        centres.push_back(QPoint(int(g.cx), int(kScreenH - g.cy)));
    }
    if (desktopstore::prepare(photos).empty()) {
        std::printf("desktop start-up: the store could not be written\n");
        return 1;
    }
    publishRootPicture(c, 0x0000ff);
    auto allShown = [&] {
        for (int i = 0; i < kPhotos; ++i) {
            if (!near(pixel(c, root, centres[i]), photos[i].colour))
                return false;
        }
        return true;
    };

    QProcess program;
    QElapsedTimer clock;
    clock.start();
    if (!desktopbench::startProgram(program, *server, "desktop start-up"))
        return 1;
    qint64 firstPhoto = -1;
    const bool shown = waitFor([&] {
        if (firstPhoto < 0 && near(pixel(c, root, centres[0]), photos[0].colour))
            firstPhoto = clock.elapsed();
        return allShown();
    }, 30000);
    const qint64 firstFrame = clock.elapsed();
    if (!shown) {
        std::printf("desktop start-up: the photos did not show within 30 s\n");
        desktopbench::kill(program);
        return 1;
    }
    Value s;
    waitFor([&] {
        s = state();
        return s["mainWindowInitialized"].boolValue();
    });
    const qint64 fadedIn = clock.elapsed();
    const long rssFirst = residentKilobytes(program.processId());

    // Reload cycles as the housekeeping reload does them, each one waited for on screen; the
    // editor's name lets this process post to the program.
    SingleInstance::claim("org.vistrel.Vistrel", [] {}, {});
    std::vector<long> rss;
    QElapsedTimer reloadClock;
    reloadClock.start();
    for (int i = 0; i < kReloads; ++i) {
        DistributedNotificationCenter::defaultCenter().postNotificationName("VistrelCurrentPhotoSetSmartUpdatedNotification");
        // The reload empties the surfaces and draws them anew; a snapshot waits for that frame.
        callTest("Snapshot");
        waitFor(allShown, 10000);
        if ((i + 1) % 10 == 0)
            rss.push_back(residentKilobytes(program.processId()));
    }
    const qint64 reloadMs = reloadClock.elapsed();
    // The caches of a still surface go 3 s after its last frame.
    waitFor([] { return false; }, 4000);
    const long rssIdle = residentKilobytes(program.processId());

    std::printf("desktop start-up, 2 screens of %dx%d, %d photos, %d cores\n", kScreenW, kScreenH, kPhotos,
                QThread::idealThreadCount());
    std::printf("  first photo on screen      %6lld ms\n", firstPhoto);
    std::printf("  first frame (all photos)   %6lld ms\n", firstFrame);
    std::printf("  fade-in reported done      %6lld ms (less the 1 s fade: %lld ms)\n", fadedIn, fadedIn - 1000);
    std::printf("  resident after first frame %6ld MB (%.0f MB per screen)\n", rssFirst / 1024, rssFirst / 1024.0 / 2);
    for (std::size_t i = 0; i < rss.size(); ++i)
        std::printf("  resident after %2zu reloads  %6ld MB\n", (i + 1) * 10, rss[i] / 1024);
    std::printf("  resident 4 s after reloads %6ld MB (caches dropped)\n", rssIdle / 1024);
    std::printf("  reload cycle               %6lld ms on average\n", reloadMs / kReloads);

    SingleInstance::requestQuit(kBusName);
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(2000);
    }
    return 0;
}
