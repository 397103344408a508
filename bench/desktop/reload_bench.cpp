// What the desktop program shows while it takes a change: the built program on two 1920 x 1080
// screens (Xorg with the dummy driver) with the realistic set of --photos photos (300), and a
// second set of --large photos (5,000) of the same pictures at random places (largeSet).
// The screen is read off the X server (the whole root window, every eighth pixel of every eighth
// row) ten times a second while
//   - edit: a caption is changed and then changed back (an undo), as the editor does it: the
//     record stored, then the coarse notification ("liveUpdate" off, a reload 5 s later) or, with
//     the editor's heartbeat keeping the desktop in live mode ("liveUpdate" on), the photo's
//     update; then the editor quits, which reloads the set at full quality;
//   - switch: the status menu switches the desktop to the large set;
//   - quit: SIGTERM 2 s after such a switch (--quits times, the program started afresh each time);
//   - memory: the program started on the large set and switched to the realistic one, against
//     the program started on the realistic set: resident memory 15 s after each has drawn.
// Each change is followed for --watch seconds (20) at least and until the screen has been still
// for 2 s with no reload pending. A look "differs" from another in the pixels with a channel more
// than 24 apart; the prints are the pixels in which the look before the change differs from the
// bare desktop picture. The figures: the largest difference from the look before, as a share of
// the prints, and how long it was above a fifth of them (an edit should differ in its caption
// only); and, on each screen, how long it showed neither the picture before nor the picture after
// (more than a fifth of the prints of each differing: the bare desktop picture, a fade, a set half
// drawn) and how long it showed the picture before.
// Options: --photos N, --large N, --watch S, --quits N, --bundle DIR (the bundle folder of another
// build, for figures before a change), --part edit|switch|quit|memory (all when not given).
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/SuiteNotifications.h"
#include "photo/PhotoRecord.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/SingleInstance.h"
#include "BenchSupport.h"
#include "DesktopBench.h"
#include "LargeSet.h"
#include "ProgramsBench.h"
#include "RealisticDesktop.h"
#include "support/ScreenLooks.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kStep = 8;         // every eighth pixel of every eighth row
constexpr double kAllowed = 0.2; // of the prints

struct Options {
    int photos, large, watchSeconds, quits;
    QString bundle;
    std::string part; // empty: all

    static Options parse(int argc, char **argv)
    {
        using namespace programsbench;
        const char *part = option(argc, argv, "--part");
        return {count(argc, argv, "--photos", 300), count(argc, argv, "--large", 5000), count(argc, argv, "--watch", 20),
                count(argc, argv, "--quits", 3),    programsbench::bundle(argc, argv), part ? part : ""};
    }
    bool runs(const char *name) const { return part.empty() || part == name; }
};

using screenlooks::Look;
using screenlooks::Region;
using screenlooks::difference;

class Screen {
public:
    Screen(xcb_connection_t *c, xcb_window_t root) : c_(c), root_(root) {}
    Look look() const { return screenlooks::look(c_, root_, 2 * kScreenW, kScreenH, kStep); }

private:
    xcb_connection_t *c_;
    xcb_window_t root_;
};

void pause(int ms)
{
    waitFor([] { return false; }, ms, 20);
}

// Waits until two looks a second apart agree (in all but a thousandth of the pixels) and differ
// from `from` by more than a fifth of `fromPrints` (when given); the last look, or none after `ms`.
std::optional<Look> still(const Screen &screen, int ms, const Look *from = nullptr, std::size_t fromPrints = 0)
{
    QElapsedTimer clock;
    clock.start();
    Look last = screen.look();
    while (clock.elapsed() < ms) {
        pause(1000);
        Look next = screen.look();
        const bool agree = difference(last, next) * 1000 <= next.pixels.size();
        const bool moved = !from || double(difference(*from, next)) > kAllowed * double(fromPrints);
        last = std::move(next);
        if (agree && moved)
            return last;
    }
    return std::nullopt;
}

// The program's state, asked for without waiting for the answer (the program answers once it has
// composed what it is composing).
class StateQuery {
public:
    void ask()
    {
        call_.emplace(QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(kBusName, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test", "State"),
            60000));
    }
    void forget() { call_.reset(); }
    bool asked() const { return call_.has_value(); }
    // The answer once it is there; null before (and on failure).
    std::optional<Value> answer() const
    {
        if (!call_ || !call_->isFinished())
            return std::nullopt;
        const QDBusMessage reply = call_->reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            return Value();
        const QByteArray xml = reply.arguments().isEmpty() ? QByteArray() : reply.arguments().first().toByteArray();
        return PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size()))).value_or(Value());
    }

private:
    std::optional<QDBusPendingCall> call_;
};

// What the screen showed after a change.
struct Followed {
    Look before;
    std::vector<Look> looks; // five a second, the last one once the screen was still
    double largest = 0;      // the largest difference from `before`, a share of its prints
    double above = 0;        // seconds in which that was more than a fifth
    qint64 changedMs = -1;   // the first look that differed from `before`
    bool settled = false;
    const Look &after() const { return looks.back(); }
};

// Looks at the screen ten times a second after `change`, for at least `minSeconds` and
// until it has been still for 2 s at a picture that is not the bare desktop picture (nor, with
// `moved`, the picture before) while the program says no reload is pending, at most `maxSeconds`.
Followed follow(const Screen &screen, const Look &bare, Look before, int minSeconds, int maxSeconds, bool moved,
                const std::function<void()> &change)
{
    Followed f;
    f.before = std::move(before);
    const double prints = double(std::max<std::size_t>(1, difference(bare, f.before)));
    QElapsedTimer clock;
    clock.start();
    change();
    StateQuery query;
    qint64 lastMs = 0, stillSince = -1, answeredAt = -1;
    bool lastAbove = false;
    while (clock.elapsed() < maxSeconds * 1000) {
        // Ten looks a second: reading the screen costs the X server and this process a core when
        // done without pause, which the program would miss.
        waitFor([&] { return clock.elapsed() - lastMs >= 100; }, 100, 5);
        Look l = screen.look();
        l.ms = clock.elapsed();
        const std::size_t d = difference(f.before, l);
        if (f.changedMs < 0 && d > 0)
            f.changedMs = l.ms;
        if (lastAbove)
            f.above += double(l.ms - lastMs) / 1000;
        f.largest = std::max(f.largest, double(d) / prints);
        lastAbove = double(d) > kAllowed * prints;
        lastMs = l.ms;
        if (!f.looks.empty() && l.ms - f.looks.back().ms < 200)
            continue;
        const bool same = !f.looks.empty() && difference(f.looks.back(), l) * 1000 <= l.pixels.size();
        const bool shows = double(difference(bare, l)) > kAllowed * prints && (!moved || lastAbove);
        if (!same || !shows) {
            stillSince = answeredAt = -1;
            query.forget();
        } else if (stillSince < 0) {
            stillSince = f.looks.back().ms;
        }
        f.looks.push_back(std::move(l));
        if (stillSince < 0 || lastMs - stillSince < 2000 || lastMs < minSeconds * 1000)
            continue;
        // The program answers once it has composed what it composes; the frame that shows it may
        // come a moment later: still 2 s after the answer.
        if (!query.asked()) {
            query.ask();
            continue;
        }
        const std::optional<Value> s = query.answer();
        if (!s)
            continue;
        if ((*s)["reloadPending"].boolValue()) {
            query.forget();
            continue;
        }
        if (answeredAt < 0)
            answeredAt = lastMs;
        if (lastMs - answeredAt >= 2000) {
            f.settled = true;
            break;
        }
    }
    return f;
}

// For each screen, the seconds in which it showed neither its part of the picture before nor
// its part of the picture after, and in which it showed the picture before.
struct Between {
    double neither = 0;
    double before = 0;
};

Between between(const Followed &f, const Look &bare, const Region &region)
{
    Between b;
    const double beforePrints = double(difference(bare, f.before, region));
    const double afterPrints = double(difference(bare, f.after(), region));
    for (std::size_t i = 0; i + 1 < f.looks.size(); ++i) {
        const double span = double(f.looks[i + 1].ms - f.looks[i].ms) / 1000;
        const bool isBefore = double(difference(f.before, f.looks[i], region)) <= kAllowed * beforePrints;
        const bool isAfter = double(difference(f.after(), f.looks[i], region)) <= kAllowed * afterPrints;
        if (isBefore)
            b.before += span;
        else if (!isAfter)
            b.neither += span;
    }
    return b;
}

QProcessEnvironment programEnvironment(const QString &display)
{
    QProcessEnvironment env = environment(display);
    // This process posts as the editor does: the program takes it for one of the suite's executables.
    env.insert("VISTREL_TEST_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath());
    return env;
}

bool startProgram(QProcess &program, const Options &opt, const QString &display)
{
    program.setProcessEnvironment(programEnvironment(display));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(opt.bundle + "/Vistrel.app/Contents/bin/Vistrel", {});
    if (!program.waitForStarted(5000))
        return false;
    return waitFor([] { return state()["mainWindowInitialized"].boolValue(); }, 60000, 100);
}

void end(QProcess &program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    SingleInstance::requestQuit(kBusName);
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(2000);
    }
}

// Asks the status menu for the set of that name, without waiting for the answer.
void chooseSet(const std::string &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test",
                                                       "TriggerStatusMenuItem");
    call.setArguments({QString::fromStdString("Photosets/" + name)});
    QDBusConnection::sessionBus().asyncCall(call, 30000);
}

// ── The sets ──────────────────────────────────────────────────────────────────────────────────

// ── The parts ─────────────────────────────────────────────────────────────────────────────────

struct Sets {
    std::string realistic;
    std::string large;
    Value edited; // the realistic set's topmost photo
};

void makeCurrent(const std::string &id)
{
    PhotoSet::resetCachingForTesting();
    PhotoSet::setCurrentPhotoSetId(id);
    PhotoSet::resetCachingForTesting();
}

void printEdit(const char *what, const Followed &f, const Look &bare)
{
    double neither = 0;
    for (int i = 0; i < 2; ++i)
        neither = std::max(neither, between(f, bare, Region{i * kScreenW, (i + 1) * kScreenW, {}}).neither);
    std::printf("  %-33s largest difference %5.1f %% of the prints, above a fifth %5.2f s; neither the picture "
                "before nor after %5.2f s; first change %5.2f s%s\n",
                what, 100 * f.largest, f.above, neither, f.changedMs < 0 ? -1.0 : double(f.changedMs) / 1000,
                f.settled ? "" : " (did not come to rest)");
}

// Waits for a still look that is not the bare desktop picture, as follow() does; `fallback` when
// there was none within a minute.
Look rest(const Screen &screen, const Look &bare, const Look &fallback)
{
    return follow(screen, bare, fallback, 0, 60, false, [] {}).after();
}

// Starts the program on the set `setId` (made current) and waits until it has drawn the set and
// come to rest: that look; none, after saying why, when it did not (`part`: the figures it was for).
std::optional<Look> startShowing(QProcess &program, const Options &opt, const DummyXorgScreens &server,
                                 const Screen &screen, const Look &bare, const std::string &setId, const char *part)
{
    makeCurrent(setId);
    if (!startProgram(program, opt, server.display())) {
        std::printf("  %s: the program did not start\n", part);
        return std::nullopt;
    }
    const std::optional<Look> shown = still(screen, 180000, &bare, 0);
    if (!shown) {
        std::printf("  %s: the desktop did not draw the set\n", part);
        return std::nullopt;
    }
    return rest(screen, bare, *shown);
}

void edit(const Options &opt, const DummyXorgScreens &server, const Screen &screen, const Look &bare, const Sets &sets)
{
    QProcess program;
    const std::optional<Look> shown = startShowing(program, opt, server, screen, bare, sets.realistic, "edit");
    if (!shown)
        return end(program);
    const Look &full = *shown;
    const long long id = sets.edited["id"].intValue();
    const std::string original = sets.edited["caption"].stringValue();
    const std::string changed = original + " at the lake";
    std::printf("  %zu of %zu pixels looked at show prints\n", difference(bare, full), full.pixels.size());

    // Stores the caption as the editor does, then tells the desktop as the editor does.
    DistributedNotificationCenter &centre = DistributedNotificationCenter::defaultCenter();
    const auto store = [&](const std::string &caption, bool live) {
        PhotoSet::resetCachingForTesting();
        Value record = sets.edited;
        record.set("caption", Value(caption));
        CorePhotoUtils::storeUpdatedCorePhoto(record);
        PhotoSet::storePendingChanges();
        if (live)
            centre.postNotificationName(
                SuiteNotifications::kPhotoUpdated,
                Value::dictionary({{SuiteNotifications::kId, Value(id)}, {SuiteNotifications::kNewProperties, record}}));
        else
            centre.postNotificationName(SuiteNotifications::kCurrentPhotoSetUpdated);
    };
    const int watch = opt.watchSeconds;

    // "liveUpdate" off: each change reloads the set 5 s later.
    Followed f = follow(screen, bare, full, watch, 120, false, [&] { store(changed, false); });
    printEdit("caption edited, liveUpdate off:", f, bare);
    f = follow(screen, bare, f.after(), watch, 120, false, [&] { store(original, false); });
    printEdit("the edit undone, liveUpdate off:", f, bare);

    // "liveUpdate" on: the running editor's heartbeat keeps the desktop in live mode (its own
    // quality); each change is applied in place; the editor's quit reloads the set at full quality.
    {
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("liveUpdate", true);
        editor.synchronize();
    }
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { centre.postNotificationName(SuiteNotifications::kEditorAlive); });
    heartbeat.start(5000);
    f = follow(screen, bare, f.after(), 10, 120, false, [&] { centre.postNotificationName(SuiteNotifications::kEditorAlive); });
    printEdit("the editor starts, liveUpdate on:", f, bare);
    f = follow(screen, bare, f.after(), watch, 120, false, [&] { store(changed, true); });
    printEdit("caption edited, liveUpdate on:", f, bare);
    f = follow(screen, bare, f.after(), watch, 120, false, [&] { store(original, true); });
    printEdit("the edit undone, liveUpdate on:", f, bare);
    heartbeat.stop();
    f = follow(screen, bare, f.after(), watch, 120, false,
               [&] { centre.postNotificationName(SuiteNotifications::kEditingEnded); });
    printEdit("the editor quits, liveUpdate on:", f, bare);
    {
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("liveUpdate", false);
        editor.synchronize();
    }
    end(program);
}

void switchSets(const Options &opt, const DummyXorgScreens &server, const Screen &screen, const Look &bare,
                const Sets &sets)
{
    QProcess program;
    const std::optional<Look> shown = startShowing(program, opt, server, screen, bare, sets.realistic, "switch");
    if (!shown)
        return end(program);
    const Followed f = follow(screen, bare, *shown, 0, 240, true, [] { chooseSet("Large"); });
    end(program);
    // Each screen on its own: it shows its part of the old set until it has drawn its part of the
    // new one.
    for (int i = 0; i < 2; ++i) {
        const Between b = between(f, bare, Region{i * kScreenW, (i + 1) * kScreenW, {}});
        std::printf("  switch to %d photos, screen %d: the old set shown %5.2f s, neither set %5.2f s, still after "
                    "%5.2f s%s\n",
                    opt.large, i + 1, b.before, b.neither, double(f.after().ms) / 1000,
                    f.settled ? "" : " (did not come to rest)");
    }
}

void quitAfterSwitch(const Options &opt, const DummyXorgScreens &server, const Screen &screen, const Look &bare,
                     const Sets &sets)
{
    for (int i = 0; i < opt.quits; ++i) {
        QProcess program;
        if (!startShowing(program, opt, server, screen, bare, sets.realistic, "quit"))
            return end(program);
        QElapsedTimer clock;
        clock.start();
        chooseSet("Large");
        pause(2000);
        clock.restart();
        ::kill(pid_t(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(30000);
        const qint64 ms = clock.elapsed();
        if (!ended) {
            std::printf("  SIGTERM 2 s after the switch to %d photos: still running after 30 s\n", opt.large);
            program.kill();
            program.waitForFinished(2000);
            continue;
        }
        std::printf("  SIGTERM 2 s after the switch to %d photos: ended after %5lld ms, status %d%s\n", opt.large, ms,
                    program.exitCode(), program.exitStatus() == QProcess::NormalExit ? "" : " (crashed)");
    }
}

void memory(const Options &opt, const DummyXorgScreens &server, const Screen &screen, const Look &bare,
            const Sets &sets)
{
    auto residentAfter = [&](const std::string &startSet, const std::string &switchTo) -> long {
        QProcess program;
        const std::optional<Look> shown = startShowing(program, opt, server, screen, bare, startSet, "memory");
        bool drawn = shown.has_value();
        if (drawn)
            drawn = follow(screen, bare, *shown, 0, 240, !switchTo.empty(), [&] {
                        if (!switchTo.empty())
                            chooseSet(switchTo);
                    }).settled;
        long kb = 0;
        if (drawn) {
            pause(15000); // a still desktop gives up its caches 3 s after its last frame
            kb = residentKilobytes(program.processId());
        }
        end(program);
        return kb;
    };
    const long switched = residentAfter(sets.large, "Realistic");
    const long fresh = residentAfter(sets.realistic, "");
    std::printf("  resident memory with %d photos shown: %ld MB after a switch from %d photos, %ld MB started on "
                "them (%.2fx)\n",
                opt.photos, switched / 1024, opt.large, fresh / 1024, fresh ? double(switched) / double(fresh) : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Options::parse(argc, argv);
    const auto session = desktopbench::setUp("reload", argc, argv, kScreenW, kScreenH);
    if (!session)
        return 0;
    const auto &server = session->server;
    xcb_connection_t *c = server->connection();
    const Screen screen(c, server->screen()->root);

    // The large set first, then the realistic one, which is current.
    Sets sets;
    sets.large = largeset::make(opt.large, KySize(2 * kScreenW, kScreenH), "Large");
    const realistic::Desktop realisticSet = realistic::prepare(opt.photos, KySize(2 * kScreenW, kScreenH));
    sets.realistic = realisticSet.setId;
    if (sets.large.empty() || sets.realistic.empty()) {
        std::printf("reload: the store could not be written\n");
        return 1;
    }
    for (const auto &[id, name] : {std::pair{sets.large, "Large"}, std::pair{sets.realistic, "Realistic"}}) {
        PhotoSet::resetCachingForTesting();
        const auto set = PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString());
        set->setName(name);
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
    }
    sets.edited = realisticSet.photos.back().record;
    {
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("liveUpdate", false);
        editor.synchronize();
    }
    publishRootPicture(c, 0x3060a0);
    server->sync();
    const Look bare = screen.look();
    // Posting as the editor does, under its name.
    SingleInstance::claim("org.vistrel.Vistrel", [] {}, {});

    std::printf("reload, programs of %s, 2 screens of %dx%d, %d realistic photos, %d large\n", qPrintable(opt.bundle),
                kScreenW, kScreenH, opt.photos, opt.large);
    if (opt.runs("edit"))
        edit(opt, *server, screen, bare, sets);
    if (opt.runs("switch"))
        switchSets(opt, *server, screen, bare, sets);
    if (opt.runs("quit"))
        quitAfterSwitch(opt, *server, screen, bare, sets);
    if (opt.runs("memory"))
        memory(opt, *server, screen, bare, sets);
    return 0;
}
