// Live-update latency of the desktop program on two 1920 x 1080 screens with the realistic set of 30
// photos (RealisticDesktop.h): the
// time from a photo update posted as the editor posts it to the first frame on screen that shows the
// photo at its new place. 200 updates are posted at 30 a second, twice:
//  - one photo dragged: the editor's usual stream, one photo going round eight places;
//  - 30 photos in turn: update k moves photo k mod 30 to the next of its seven places along its row,
//    so every update brings another photo to the front (the worst case: the rest is drawn anew).
//    Each photo's places differ from every place it had before in the run: a photo still lying
//    where an earlier update put it (the program running more than a round behind) never shows at
//    the place of a newer update before that update is drawn.
//
// Read off the X server: the moment the centre of the new place shows the photo's colour. A newer
// update of the same photo may replace one not yet drawn (coalesced: the last state wins); an
// update neither shown nor replaced 2 s after the last post is lost; afterwards every photo must
// show at its last place. The first update is posted alone and reported apart (it starts live
// mode); it counts in the figures of the updates too. --cores N pins the benchmark, the X server
// and the program to N processors (default: all).
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "library/PhotoSet.h"
#include "photo/PhotoGeometry.h"
#include "photo/PhotoRecord.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "BenchSupport.h"
#include "DesktopBench.h"
#include "RealisticDesktop.h"
#include "TempHome.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <deque>

using namespace vistrel;
using namespace desktopprobe;
using desktopbench::pixel;
using benchsupport::percentile;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kPhotos = 30;
constexpr int kUpdates = 200;
constexpr double kRate = 30; // updates a second
// About 45 pixels: past the photo's own centre patch; three of them, short of covering a
// neighbour's centre.
constexpr double kShift = 0.0117;
// The places of the photos in turn, in steps of kShift from home, one a round (30 updates);
// update 200 is in the seventh round, which brings the photos home.
constexpr std::array<int, 7> kTurnSteps{1, -1, 2, -2, 3, -3, 0};

struct Place {
    double x, y;
    QPoint centre; // on the root window
};

// Photo `record` at (x, y).
Place placeAt(const Value &record, double x, double y)
{
    Value moved = record;
    moved.set("x", Value(x));
    moved.set("y", Value(y));
    return {x, y, realistic::pictureCentre(moved, KySize(2 * kScreenW, kScreenH)).toPoint()};
}


struct Move {
    int photo; // index into the photos
    Place place;
};

struct Figures {
    std::vector<double> latencies; // ms, of the measured updates shown
    std::size_t coalesced = 0;     // replaced by a newer update of the same photo before a frame
    std::size_t lost = 0;          // neither shown nor replaced
    int misplaced = 0;             // photos not at their last place at the end
    int alreadyThere = 0;
    double first = -1; // ms until the first update showed; -1: it did not within 5 s

    void print(const char *what) const
    {
        double sum = 0;
        for (double l : latencies)
            sum += l;
        std::printf("  %s\n", what);
        std::printf("    first update (alone)       %6.1f ms\n", first);
        std::printf("    latency median (first too) %6.1f ms\n", percentile(latencies, 0.5));
        std::printf("    latency 95th percentile    %6.1f ms\n", percentile(latencies, 0.95));
        std::printf("    latency mean / max         %6.1f / %.1f ms\n",
                    latencies.empty() ? 0 : sum / double(latencies.size()), percentile(latencies, 1.0));
        std::printf("    updates shown / coalesced  %6zu / %zu\n", latencies.size(), coalesced);
        std::printf("    updates lost               %6zu\n", lost);
        std::printf("    photos not at last place   %6d\n", misplaced);
        if (alreadyThere)
            std::printf("    places shown before posted %6d (figures unreliable)\n", alreadyThere);
    }
};

// Posts one update and waits for it on screen, then kUpdates more at kRate, the k-th moving what
// `move(k)` says, and waits for each on screen. An update counts as shown at the first poll that sees the photo's colour at the
// centre of its place; an older update of the same photo still waiting is then counted coalesced.
template <typename MoveFor>
Figures run(xcb_connection_t *c, xcb_window_t root, MoveFor move, const std::vector<realistic::Photo> &photos)
{
    struct Pending {
        int update;
        Move move;
        qint64 postedNs;
    };
    DistributedNotificationCenter &centre = DistributedNotificationCenter::defaultCenter();
    std::vector<Move> last(photos.size(), Move{-1, {}});
    auto post = [&](const Move &m) {
        // The whole record, as the editor's photos hold them (an update sets every drawn key).
        Value record = photos[std::size_t(m.photo)].record;
        const Value id = record["id"];
        record.set("x", Value(m.place.x));
        record.set("y", Value(m.place.y));
        centre.postNotificationName("VistrelPhotoUpdatedNotification",
                                    Value::dictionary({{"id", id}, {"newProperties", record}}));
        last[std::size_t(m.photo)] = m;
    };

    Figures f;
    QElapsedTimer clock;
    clock.start();
    std::deque<Pending> pending;
    auto poll = [&] {
        for (std::size_t n = 0; n < pending.size(); ++n) {
            const Pending p = pending[n];
            if (!near(pixel(c, root, p.move.place.centre), photos[std::size_t(p.move.photo)].colour))
                continue;
            f.latencies.push_back(double(clock.nsecsElapsed() - p.postedNs) / 1e6);
            std::deque<Pending> rest;
            for (std::size_t m = 0; m < pending.size(); ++m) {
                if (m == n)
                    continue;
                if (m < n && pending[m].move.photo == p.move.photo)
                    ++f.coalesced;
                else
                    rest.push_back(pending[m]);
            }
            pending = std::move(rest);
            n = std::size_t(-1); // start over: the deque changed
        }
    };
    // The first update, alone: it may have to start live mode.
    {
        const Move m = move(0);
        const qint64 posted = clock.nsecsElapsed();
        post(m);
        if (waitFor([&] { return near(pixel(c, root, m.place.centre), photos[std::size_t(m.photo)].colour); }, 5000, 1)) {
            f.first = double(clock.nsecsElapsed() - posted) / 1e6;
            f.latencies.push_back(f.first);
        }
        waitFor([] { return false; }, 500);
    }
    const qint64 periodNs = qint64(1e9 / kRate);
    const qint64 startNs = clock.nsecsElapsed();
    int next = 1;
    while (next <= kUpdates) {
        if (clock.nsecsElapsed() - startNs >= (next - 1) * periodNs) {
            const Move m = move(next);
            if (near(pixel(c, root, m.place.centre), photos[std::size_t(m.photo)].colour))
                ++f.alreadyThere;
            post(m);
            pending.push_back({next, m, clock.nsecsElapsed()});
            ++next;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        poll();
        QThread::usleep(500);
    }
    waitFor([&] {
        poll();
        return pending.empty();
    }, 2000, 1);
    f.lost = pending.size();
    for (const Move &m : last) {
        if (m.photo >= 0 && !near(pixel(c, root, m.place.centre), photos[std::size_t(m.photo)].colour)) {
            ++f.misplaced;
            if (qEnvironmentVariableIsSet("VISTREL_BENCH_DEBUG")) {
                const QColor seen = pixel(c, root, m.place.centre), want = photos[std::size_t(m.photo)].colour;
                std::printf("    photo %d at (%d, %d): %d,%d,%d instead of %d,%d,%d\n", m.photo, m.place.centre.x(),
                            m.place.centre.y(), seen.red(), seen.green(), seen.blue(), want.red(), want.green(),
                            want.blue());
            }
        }
    }
    // Live mode ends 20 s after the last update; a pause lets the next run start from still frames.
    waitFor([] { return false; }, 1000);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    int cores = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--cores")
            cores = std::atoi(argv[i + 1]);
    }
    cores = benchsupport::pinToCores(cores);
    const auto server = desktopbench::twoScreens("live update", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    TempHome home;
    xcb_connection_t *c = server->connection();
    const xcb_window_t root = server->screen()->root;

    // The realistic set on its grid of ten columns and three rows; each photo has its places of the
    // run in turn along its row.
    const realistic::Desktop set = realistic::prepare(kPhotos, KySize(2 * kScreenW, kScreenH));
    if (set.setId.empty()) {
        std::printf("live update: the store could not be written\n");
        return 1;
    }
    const std::vector<realistic::Photo> &photos = set.photos;
    std::vector<Place> homes;
    std::vector<std::array<Place, kTurnSteps.size()>> places;
    for (const realistic::Photo &p : photos) {
        const double x = p.record["x"].doubleValue(), y = p.record["y"].doubleValue();
        homes.push_back(placeAt(p.record, x, y));
        std::array<Place, kTurnSteps.size()> turn;
        for (std::size_t r = 0; r < kTurnSteps.size(); ++r)
            turn[r] = placeAt(p.record, x + kTurnSteps[r] * kShift, y);
        places.push_back(turn);
    }
    {
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("liveUpdate", true);
        editor.synchronize();
    }
    publishRootPicture(c, 0x0000ff);

    QProcess program;
    if (!desktopbench::startProgram(program, *server, "live update"))
        return 1;
    const bool shown = waitFor([&] {
        for (int i = 0; i < kPhotos; ++i) {
            if (!near(pixel(c, root, homes[std::size_t(i)].centre), photos[std::size_t(i)].colour))
                return false;
        }
        return state()["mainWindowInitialized"].boolValue();
    }, 60000);
    if (!shown) {
        std::printf("live update: the photos did not show within 60 s\n");
        desktopbench::kill(program);
        return 1;
    }

    // Posting as the editor does, under its name.
    SingleInstance::claim("org.vistrel.Vistrel", [] {}, {});
    std::printf("live update, 2 screens of %dx%d, %d realistic photos, %d updates at %.0f/s, %d cores\n", kScreenW,
                kScreenH, kPhotos, kUpdates, kRate, cores);

    // A drag: the topmost photo (magenta) goes round its home and seven places over the middle row,
    // the first update to the fifth of them, the last (update 200) home, where the next run
    // expects it.
    std::vector<Place> dragPlaces{homes.back()};
    for (int j = 1; j < 8; ++j)
        dragPlaces.push_back(placeAt(photos.back().record, (j + 0.5) / 8, 0.5));
    const Figures drag = run(c, root, [&](int k) {
        return Move{kPhotos - 1, dragPlaces[std::size_t(k == 0 ? 4 : k % 8)]};
    }, photos);
    drag.print("one photo dragged");

    // Every photo in turn, each to the next of its places: each update brings another photo to the
    // front, so the rest is drawn anew each time.
    const Figures turns = run(c, root, [&](int k) {
        const int i = k % kPhotos;
        return Move{i, places[std::size_t(i)][std::size_t(k / kPhotos) % kTurnSteps.size()]};
    }, photos);
    turns.print("30 photos in turn");

    SingleInstance::requestQuit(kBusName);
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(2000);
    }
    return 0;
}
