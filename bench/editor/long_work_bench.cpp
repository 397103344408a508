// The editor's long work as a user meets it, in the built editor on two 1920 x 1080 dummy Xorg
// screens, each run a fresh editor under a fresh home whose current set holds a few photos:
//
//   open    a backup of N photos, each with a picture of its own (W x H), opened through the test
//           interface: the open until it answered; the wait sheet's bar as State shows it (its
//           highest value, and its value when it went); when the sheet went against when the
//           canvas on screen stopped changing (the canvas complete); the longest a cheap call
//           waited meanwhile; the editor's peak memory.
//   quit    the same open, ended MS into it ("built": once the sheet's bar is at 90 % or more) by
//           SIGTERM, by the Quit key (Ctrl+Q typed into the editor's window) or by the window
//           system's close of the editor window: the time to the end of the process, and whether
//           the store holds the sets it held before the open (as a restart reads them).
//   drop    the same open with M pictures dropped on the canvas (the test interface's drop) MS into
//           it: whether they land in the set shown when they were dropped, and how long after the
//           open.
//   startdrop  the editor started on a set of N photos, with three pictures dragged onto its canvas
//           from another window (the X drag and drop) the moment its window shows: whether the drop
//           was taken and the pictures added.
//   startquit  the editor started on a set of N photos gets SIGTERM 0.5 and 2 s after its window
//           shows (its canvas composing them): the time to the end of the process.
//   import  M photo-like pictures of a camera (3000 x 2000) dropped on the canvas: when the import
//           sheet went, when the photos were on the canvas (State) and when the canvas on screen
//           stopped changing.
//   importquit  an import ended MS after it began (each --quit-after that is a number) by SIGTERM
//           or the Quit key: of one large GIF (8192 x 8192), and of the M camera pictures; the time
//           to the end of the process and its exit status.
//   frames  the screen grabbed every 0.2 s through the open (from a set of S photos) and through a
//           tray switch to the set opened (after one to the set of S): the frames whose canvas is of
//           one colour (empty, or black).
//   save    the backup opened, then saved by the editor (its test interface's SaveBackup, what the
//           save command does with the name the panel gave): the save's time and the editor's peak
//           memory during it; then the saved backup opened by a fresh editor (as "open") and quit
//           by each --quit-by once the bar is at 90 % (as "quit").
//   memory  three opens of the backup, then the set of S photos made current (as the desktop's tray
//           makes a set current): the editor's resident memory then, against a fresh editor started
//           on that set.
//
// Options: --photos N (5000), --picture WxH (800x533),
// --quality Q (75: the JPEG quality of the backup's pictures),
// --only open|save|quit|drop|startquit|startdrop|import|importquit|frames|memory,
// --quit-by sigterm,ctrl-q,close, --quit-after MS|built,... (3000,20000), --import M (300), --small S
// (309), --opens K (3), --fixtures DIR (keeps the backup and the pictures there for the next run). The editor run
// is the one of VISTREL_BENCH_BUNDLE_DIR when set (a bundle of another build), else this build's;
// VISTREL_BENCH_WRAP runs it under a tool ("heaptrack -o FILE-%n", %n the editor's start counted
// from 1); VISTREL_BENCH_HOLD=seconds keeps
// the editor of the memory run that long after the switch, for a look at what it holds.
// Prints figures; asserts nothing. Needs Xorg with the dummy driver, xdotool and a dbus-daemon.
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/SuiteNotifications.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "BenchSupport.h"
#include "DesktopBench.h"
#include "EditorProgram.h"
#include "GifFiles.h"
#include "RealisticDesktop.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QUrl>

#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace vistrel;
using namespace desktopprobe;
using namespace editorbench;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

struct Options {
    int photos = 5000;
    int width = 800, height = 533;
    int imported = 300;
    int small = 309;
    int opens = 3;
    QString only;
    QStringList quitBy{"sigterm", "ctrl-q", "close"};
    std::vector<int> quitAfter{3000, 20000};
    QString fixtures;
    int quality = 75;

    static Options parse(int argc, char **argv)
    {
        Options o;
        for (int i = 1; i + 1 < argc; ++i) {
            const QString a = argv[i], next = argv[i + 1];
            if (a == "--photos")
                o.photos = std::max(1, next.toInt());
            else if (a == "--picture")
                parseSize(next, o.width, o.height, 16);
            else if (a == "--quality")
                o.quality = std::clamp(next.toInt(), 1, 100);
            else if (a == "--only")
                o.only = next;
            else if (a == "--quit-by")
                o.quitBy = next.split(',');
            else if (a == "--quit-after") {
                o.quitAfter.clear();
                for (const QString &ms : next.split(','))
                    o.quitAfter.push_back(ms == "built" ? -1 : std::max(0, ms.toInt()));
            } else if (a == "--import")
                o.imported = std::max(1, next.toInt());
            else if (a == "--small")
                o.small = std::max(1, next.toInt());
            else if (a == "--opens")
                o.opens = std::max(0, next.toInt());
            else if (a == "--fixtures")
                o.fixtures = next;
            else
                continue;
            ++i;
        }
        return o;
    }
    bool runs(const char *scenario) const { return only.isEmpty() || only == scenario; }
};

QString editorPath()
{
    const QString other = qEnvironmentVariable("VISTREL_BENCH_BUNDLE_DIR");
    if (other.isEmpty())
        return editorProgram();
    return other + "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor";
}

// Writes `count` photo-like JPEGs of width x height into `folder` with several threads; their paths.
std::vector<std::string> writePictures(const QString &folder, int count, int width, int height, unsigned seed,
                                       int quality = 85)
{
    QDir().mkpath(folder);
    std::vector<std::string> paths(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() - 1); ++t) {
        writers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                const QString file = QString("%1/IMG_%2.jpg").arg(folder).arg(10000 + i);
                paths[std::size_t(i)] = file.toStdString();
                if (QFile::exists(file))
                    continue;
                QImageWriter writer(file, "jpeg");
                writer.setQuality(quality);
                if (!writer.write(benchsupport::photoLikePicture(width, height, seed + unsigned(i))))
                    failed = true;
            }
        });
    }
    for (std::thread &w : writers)
        w.join();
    return failed ? std::vector<std::string>{} : paths;
}

// The backup of `photos` photos each with a picture of its own, at `path` (kept when it is there):
// the pictures written into its folder one by one, so that a backup of any size costs the bench
// no more memory than a picture.
bool writeBackup(const std::string &path, const Options &opt)
{
    if (QFile::exists(QString::fromStdString(path + "/info.data")))
        return true;
    const QString folder = QString::fromStdString(path) + ".part";
    QDir(folder).removeRecursively();
    // The copies of a backup as the importer writes them (--quality: 75 for a backup of 5,000 within
    // 512 MB, 92 for the 863 MB of a user's own).
    const std::vector<std::string> files = writePictures(folder + "/pictures", opt.photos, opt.width, opt.height, 1,
                                                         opt.quality);
    if (files.empty())
        return false;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    ValueArray records;
    std::uint64_t bytes = 0;
    for (int i = 0; i < opt.photos; ++i) {
        const std::string base = "Image-1700000000." + std::to_string(100000 + i);
        Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(
            base, "IMG_" + std::to_string(10000 + i), KyPoint(float(unit(random)), float(unit(random))));
        record.set("id", Value(100 + i));
        realistic::addEffects(record, i);
        records.push_back(std::move(record));
        const QString picture = QString::fromStdString(files[std::size_t(i)]);
        bytes += std::uint64_t(QFileInfo(picture).size());
        if (!QFile::rename(picture, folder + "/" + QString::fromStdString(base) + "-600.jpg"))
            return false;
    }
    QDir(folder + "/pictures").removeRecursively();
    const std::string xml = PropertyList::toXml(Value::dictionary(
        {{"name", Value("Large")}, {"photos", Value(std::move(records))}, {"smartSettings", Value::dictionary()}}));
    if (!FileUtils::writeFileAtomically((folder + "/" + PhotoSetBackup::kInfoName).toStdString(), xml))
        return false;
    std::printf("long work: the backup holds %.0f MB of pictures and %.1f MB of records\n", double(bytes) / (1 << 20),
                double(xml.size()) / (1 << 20));
    return QDir().rename(folder, QString::fromStdString(path));
}

std::size_t photosShown(const Value &state)
{
    std::size_t n = 0;
    for (const char *layer : {"1", "2"})
        if (state["layers"][layer].isArray())
            for (const Value &entry : state["layers"][layer].asArray())
                n += entry.isInteger() ? 1 : 0;
    return n;
}

// The records of the set named `name` in this home's store: -1 when there is none, else the fewest
// of its layouts.
long recordsOfSet(const std::string &name)
{
    const QString support = QString::fromStdString(Paths::supportFolder());
    long fewest = -1;
    for (const QString &folder : QDir(support).entryList({"PhotoSet-*"}, QDir::Dirs)) {
        const std::string dir = (support + "/" + folder).toStdString();
        const std::optional<Value> info = PropertyList::readFile(dir + "/info.xml");
        if (!info || (*info)["name"] != Value(name))
            continue;
        fewest = 0;
        for (const QString &layout : QDir(QString::fromStdString(dir)).entryList({"Photos-*.xml"}, QDir::Files)) {
            const std::optional<Value> list = PropertyList::readFile(dir + "/" + layout.toStdString());
            const long count = list && list->isArray() ? long(list->asArray().size()) : 0;
            fewest = fewest == 0 ? count : std::min(fewest, count);
        }
    }
    return fewest;
}

// The sets of this home's store as a start of the editor reads them: their ids in order, and the
// current one's.
QString storeSets()
{
    PhotoSet::reloadIndex();
    QStringList ids;
    for (const std::string &id : PhotoSet::photoSetIds())
        ids << QString::fromStdString(id);
    return QString("%1; current %2").arg(ids.join(',')).arg(QString::fromStdString(PhotoSet::currentPhotoSetId().value_or("none")));
}

// A small grey copy of the screen's part that the canvas shows below its top third (the sheets
// stand at the top), for telling when it stops changing.
QImage canvasPart(const DummyXorgScreens &server, const Value &state)
{
    const Value &value = state["contentFrame"];
    if (!value.isArray() || value.size() != 4)
        return QImage();
    const ValueArray &frame = value.asArray();
    const int x = int(frame[0].doubleValue()), w = int(frame[2].doubleValue()), h = int(frame[3].doubleValue());
    const int top = kScreenH - int(frame[1].doubleValue()) - h;
    const QImage screen = server.grabRoot();
    if (screen.isNull())
        return QImage();
    return screen.copy(x, top + h / 3, w, h - h / 3).scaled(w / 8, (h - h / 3) / 8).convertToFormat(QImage::Format_Grayscale8);
}

bool same(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(int(p[x]) - int(q[x])) > 6)
                return false;
    }
    return true;
}

struct Editor {
    QProcess process;
    QString log;
    qint64 pid() const { return process.processId(); }
};

// Starts a fresh editor on this home; false after printing why.
bool startEditor(Editor &editor, const QString &log)
{
    QProcessEnvironment env = environment(qEnvironmentVariable("DISPLAY"));
    env.insert("VISTREL_TEST_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath());
    editor.process.setProcessEnvironment(env);
    editor.process.setStandardOutputFile(QProcess::nullDevice());
    editor.process.setStandardErrorFile(log, QIODevice::Append);
    editor.log = log;
    // VISTREL_BENCH_WRAP runs the editor under a tool ("heaptrack -o FILE"); the figures are then
    // the tool's process's.
    static int runs = 0;
    ++runs;
    QStringList wrap = QString::fromLocal8Bit(qgetenv("VISTREL_BENCH_WRAP")).split(' ', Qt::SkipEmptyParts);
    for (QString &word : wrap)
        word.replace("%n", QString::number(runs));
    if (wrap.isEmpty()) {
        editor.process.start(editorPath(), {});
    } else {
        const QString first = wrap.takeFirst();
        editor.process.start(first, wrap << editorPath());
    }
    if (!editor.process.waitForStarted(5000) || !waitFor([] { return editorDrew(); }, 300000, 200)) {
        std::printf("  the editor did not start and draw\n");
        desktopbench::kill(editor.process);
        return false;
    }
    // The window fades in and the first canvas is drawn.
    waitFor([] { return !editorState()["busy"].boolValue(); }, 60000, 100);
    return true;
}

void endEditor(Editor &editor)
{
    SingleInstance::requestQuit(kEditorBus);
    if (!editor.process.waitForFinished(120000))
        desktopbench::kill(editor.process);
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW.
void closeWindow(const DummyXorgScreens &server, unsigned long window)
{
    xcb_connection_t *c = server.connection();
    const auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        std::free(r);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

// How long a cheap call waits now (the editor's main loop standing still meanwhile).
qint64 pingMs()
{
    QElapsedTimer waited;
    waited.start();
    QDBusPendingCall pong =
        QDBusConnection::sessionBus().asyncCall(editorCall("Perform", {QString("noSuchAction:")}), 3600 * 1000);
    waitFor([&] { return pong.isFinished(); }, 3600 * 1000, 1);
    return waited.elapsed();
}

// ── open ───────────────────────────────────────────────────────────────────────────────────────

void openOnce(const DummyXorgScreens &server, const std::string &document, const QString &log, int photos)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    const std::size_t before = photosShown(editorState());
    QElapsedTimer clock;
    clock.start();
    QDBusPendingCall opened = QDBusConnection::sessionBus().asyncCall(
        editorCall("OpenBackup", {QString::fromStdString(document)}), 3600 * 1000);
    qint64 longest = 0, sheetGone = -1, answered = -1, lastChange = -1, placed = -1;
    // The bar's values as State showed them, with when.
    QStringList bar;
    int highest = -1, atEnd = -1, maximum = 0;
    bool sheetSeen = false;
    long peak = 0;
    QImage last;
    // Until the open answered and the canvas has not changed for 15 s.
    while (true) {
        const Value state = editorState(3600 * 1000);
        longest = std::max(longest, pingMs());
        peak = std::max(peak, statusKilobytes(editor.pid(), "VmHWM:"));
        const bool busy = state["busy"].boolValue();
        const Value &sheet = state["longWork"]["sheet"];
        if (sheet.isDictionary()) {
            sheetSeen = true;
            atEnd = int(sheet["value"].intValue());
            maximum = int(sheet["maximum"].intValue());
            if (atEnd != highest)
                bar << QString("%1@%2s").arg(atEnd).arg(clock.elapsed() / 1000.0, 0, 'f', 1);
            highest = std::max(highest, atEnd);
        }
        if (placed < 0 && photosShown(state) >= std::size_t(photos))
            placed = clock.elapsed();
        if (busy)
            sheetSeen = true;
        if (sheetSeen && !busy && sheetGone < 0)
            sheetGone = clock.elapsed();
        if (opened.isFinished() && answered < 0)
            answered = clock.elapsed();
        const QImage part = canvasPart(server, state);
        if (!same(part, last)) {
            last = part;
            lastChange = clock.elapsed();
        }
        if (answered >= 0 && sheetGone >= 0 && clock.elapsed() - lastChange > 15000)
            break;
        waitFor([] { return false; }, 200, 10);
    }
    const std::size_t shown = photosShown(editorState());
    (void)before;
    std::printf("  open: photos on the canvas's layers %6.1f s, answered %6.1f s, sheet gone %6.1f s, canvas on screen "
                "last changed %6.1f s%s; %zu of %d photos shown; bar highest %d, last seen %d of %d%s; longest call "
                "wait %lld ms; peak resident %ld MB\n",
                placed / 1000.0, answered / 1000.0, sheetGone / 1000.0, lastChange / 1000.0,
                lastChange > sheetGone + 500 ? " (AFTER the sheet went)" : " (before the sheet went)", shown, photos,
                highest, atEnd, maximum, maximum ? "" : " (no bar in State)", longest, peak / 1024);
    if (!bar.isEmpty())
        std::printf("  the bar: %s\n", qPrintable(bar.join(' ')));
    std::fflush(stdout);
    endEditor(editor);
}

long settledResidentKilobytes(qint64 pid);

// ── save ───────────────────────────────────────────────────────────────────────────────────────

// The backup opened, then saved by the editor at `saved` (SaveBackup: what the save command does once
// its panel has a name): the open's and the save's times, and the editor's peak resident memory in
// each (the peak is reset when the open has ended and the canvas settled), with the saved
// backup's size.
void saveAfterOpen(const std::string &document, const std::string &saved, int photos, const QString &log)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    QElapsedTimer clock;
    clock.start();
    const QDBusMessage opened = QDBusConnection::sessionBus().call(
        editorCall("OpenBackup", {QString::fromStdString(document)}), QDBus::Block, 3600 * 1000);
    const qint64 openMs = clock.elapsed();
    const bool openOk = opened.type() == QDBusMessage::ReplyMessage && opened.arguments().value(0).toBool();
    const std::size_t shown = photosShown(editorState(60000));
    const long openPeak = statusKilobytes(editor.pid(), "VmHWM:");
    const long settled = settledResidentKilobytes(editor.pid());
    // From here the peak is the save's.
    QFile clear(QString("/proc/%1/clear_refs").arg(editor.pid()));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    std::filesystem::remove_all(saved);
    clock.restart();
    QDBusPendingCall save = QDBusConnection::sessionBus().asyncCall(
        editorCall("SaveBackup", {QString::fromStdString(saved)}), 3600 * 1000);
    long savePeak = 0;
    while (!save.isFinished()) {
        savePeak = std::max(savePeak, statusKilobytes(editor.pid(), "VmHWM:"));
        waitFor([&] { return save.isFinished(); }, 200, 10);
    }
    const qint64 saveMs = clock.elapsed();
    savePeak = std::max(savePeak, statusKilobytes(editor.pid(), "VmHWM:"));
    const QDBusMessage reply = save.reply();
    const bool saveOk = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    std::uintmax_t bytes = 0;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(saved, ignored))
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    std::printf("  open %s in %6.1f s, %zu of %d photos shown, peak resident %ld MB; settled %ld MB\n",
                openOk ? "done" : "FAILED", openMs / 1000.0, shown, photos, openPeak / 1024, settled / 1024);
    std::printf("  save %s in %6.1f s: %.0f MB written; peak "
                "resident during it %ld MB%s\n",
                saveOk ? "done" : "FAILED", saveMs / 1000.0, double(bytes) / (1 << 20), savePeak / 1024,
                reset ? "" : " (PEAK NOT RESET: the open's counts too)");
    std::fflush(stdout);
    endEditor(editor);
}

// ── quit ───────────────────────────────────────────────────────────────────────────────────────

// Ends the editor by `how` (sigterm, ctrl-q, or the window's close): whether it ended within a
// minute (else it is killed), and in `untilEnd` the time from the quit to the end of the process.
bool quitEditor(const DummyXorgScreens &server, Editor &editor, unsigned long window, const QString &how,
                qint64 &untilEnd)
{
    QElapsedTimer quitting;
    quitting.start();
    if (how == "sigterm")
        ::kill(pid_t(editor.pid()), SIGTERM);
    else if (how == "ctrl-q")
        typeQuit(window);
    else
        closeWindow(server, window);
    const bool ended = waitFor([&] { return editor.process.state() == QProcess::NotRunning; }, 60000, 2);
    untilEnd = quitting.elapsed();
    if (!ended) {
        desktopbench::kill(editor.process);
        editor.process.waitForFinished(5000);
    }
    return ended;
}

void quitDuringOpen(const DummyXorgScreens &server, const std::string &document, int records, const QString &how,
                    int afterMs, const QString &log)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    const unsigned long window = editorWindow(editor.pid());
    const QString setsBefore = storeSets();
    int barAtQuit = -1;
    QDBusPendingCall opened = QDBusConnection::sessionBus().asyncCall(
        editorCall("OpenBackup", {QString::fromStdString(document)}), 3600 * 1000);
    QElapsedTimer into;
    into.start();
    if (afterMs >= 0) {
        waitFor([&] { return opened.isFinished(); }, afterMs, 5);
    } else {
        // As soon as the sheet's bar is past the restore (the canvas being built), or, without a
        // bar in State, the photos on the canvas's layers.
        waitFor(
            [&] {
                if (opened.isFinished())
                    return true;
                const Value state = editorState();
                const Value &sheet = state["longWork"]["sheet"];
                if (sheet.isDictionary() && sheet["value"].intValue() * 10 >= sheet["maximum"].intValue() * 9) {
                    barAtQuit = int(sheet["value"].intValue() * 100 / std::max<long long>(1, sheet["maximum"].intValue()));
                    return true;
                }
                return !sheet.isDictionary() && photosShown(state) >= std::size_t(records);
            },
            3600 * 1000, 20);
        afterMs = int(into.elapsed());
    }
    const bool openWasFinished = opened.isFinished();
    qint64 untilEnd = 0;
    const bool ended = quitEditor(server, editor, window, how, untilEnd);
    const long kept = recordsOfSet("Large");
    const QString setsAfter = storeSets();
    // The reply comes once the sheet's full bar has shown (EditorSheet::kFullBarMs): an open that
    // ended just before the quit is told by the log, where the quit names the work it cancels.
    QFile logFile(log);
    const bool cancelled = logFile.open(QIODevice::ReadOnly) &&
                           logFile.readAll().contains("Quitting while a backup opened is under way");
    const bool openEnded = openWasFinished || !cancelled;
    std::printf("  %-7s %6d ms into the open%s%s: %s %6lld ms later; the set %s; the store's sets %s\n",
                qPrintable(how), afterMs, barAtQuit >= 0 ? qPrintable(QString(" (the bar at %1 %)").arg(barAtQuit)) : "",
                openEnded ? " (it had ended)" : "", ended ? "ended" : "NOT ENDED, killed", untilEnd,
                kept < 0         ? "is not there (as before the open)"
                : kept == records ? "is there whole"
                                  : qPrintable(QString("is there with %1 of %2 records: HALF").arg(kept).arg(records)),
                setsAfter == setsBefore ? "as before the open"
                                        : qPrintable(QString("CHANGED (%1 -> %2)").arg(setsBefore, setsAfter)));
    std::fflush(stdout);
}

// ── drop during the open, and the import ──────────────────────────────────────────────────────

QStringList cameraPictures(const QString &folder, int count)
{
    QStringList paths;
    for (const std::string &p : writePictures(folder, count, 3000, 2000, 50))
        paths << QString::fromStdString(p);
    return paths;
}

void dropDuringOpen(const std::string &document, int photos, const QStringList &pictures, int afterMs,
                    const QString &log)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    // The set shown when the pictures are dropped, and what it holds before.
    PhotoSet::reloadIndex();
    const std::string shownThen = PhotoSet::currentPhotoSetId().value_or("");
    const auto recordsOf = [](const std::string &id) {
        long fewest = -1;
        const QString dir = QString::fromStdString(Paths::supportFolder() + "/PhotoSet-" + id);
        for (const QString &layout : QDir(dir).entryList({"Photos-*.xml"}, QDir::Files)) {
            const std::optional<Value> list = PropertyList::readFile((dir + "/" + layout).toStdString());
            const long count = list && list->isArray() ? long(list->asArray().size()) : 0;
            fewest = fewest < 0 ? count : std::min(fewest, count);
        }
        return fewest;
    };
    const long shownBefore = recordsOf(shownThen);
    QElapsedTimer clock;
    clock.start();
    QDBusPendingCall opened = QDBusConnection::sessionBus().asyncCall(
        editorCall("OpenBackup", {QString::fromStdString(document)}), 3600 * 1000);
    waitFor([&] { return opened.isFinished(); }, afterMs, 5);
    const QDBusMessage dropped =
        QDBusConnection::sessionBus().call(editorCall("DropFiles", {pictures}), QDBus::Block, 3600 * 1000);
    const bool taken = dropped.type() == QDBusMessage::ReplyMessage && dropped.arguments().value(0).toBool();
    waitFor([&] { return opened.isFinished(); }, 3600 * 1000, 50);
    const qint64 openEnd = clock.elapsed();
    // The dropped pictures land in the set shown when they were dropped, once the open has ended.
    qint64 landed = -1;
    waitFor(
        [&] {
            const Value state = editorState();
            if (landed < 0 && recordsOf(shownThen) >= shownBefore + long(pictures.size()))
                landed = clock.elapsed();
            return landed >= 0 && state["longWork"]["running"].stringValue().empty() && !state["busy"].boolValue();
        },
        180000, 200);
    const long inOpened = recordsOfSet("Large");
    std::printf("  %zu pictures dropped %d ms into the open: %s; open ended %.1f s; the set shown then has %ld photos "
                "(%ld before) %s; the set opened has %ld (%d in the backup)\n",
                std::size_t(pictures.size()), afterMs, taken ? "taken" : "REFUSED", openEnd / 1000.0,
                recordsOf(shownThen), shownBefore,
                landed >= 0 ? qPrintable(QString("(the drop landed there %1 s after the open)")
                                             .arg((landed - openEnd) / 1000.0, 0, 'f', 1))
                            : "(the drop is NOT there)",
                inOpened, photos);
    std::fflush(stdout);
    endEditor(editor);
}

void importPictures(const DummyXorgScreens &server, const QStringList &pictures, const QString &log)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    const std::size_t before = photosShown(editorState());
    QElapsedTimer clock;
    clock.start();
    const QDBusMessage dropped =
        QDBusConnection::sessionBus().call(editorCall("DropFiles", {pictures}), QDBus::Block, 3600 * 1000);
    const bool taken = dropped.type() == QDBusMessage::ReplyMessage && dropped.arguments().value(0).toBool();
    qint64 sheetGone = -1, onCanvas = -1, lastChange = -1, longest = 0;
    std::size_t shownAtSheetEnd = 0;
    bool sheetSeen = false;
    QImage last;
    while (taken) {
        const Value state = editorState(3600 * 1000);
        longest = std::max(longest, pingMs());
        const bool busy = state["busy"].boolValue();
        const std::size_t shown = photosShown(state) - before;
        sheetSeen = sheetSeen || busy;
        if (sheetSeen && !busy && sheetGone < 0) {
            sheetGone = clock.elapsed();
            shownAtSheetEnd = shown;
        }
        if (shown >= std::size_t(pictures.size()) && onCanvas < 0)
            onCanvas = clock.elapsed();
        const QImage part = canvasPart(server, state);
        if (!same(part, last)) {
            last = part;
            lastChange = clock.elapsed();
        }
        if ((sheetGone >= 0 && onCanvas >= 0 && clock.elapsed() - lastChange > 15000) || clock.elapsed() > 600000)
            break;
        waitFor([] { return false; }, 200, 10);
    }
    std::printf("  %d pictures %s: sheet gone %6.1f s with %zu on the canvas; all on the canvas %6.1f s; canvas last "
                "changed %6.1f s%s; longest call wait %lld ms\n",
                int(pictures.size()), taken ? "dropped" : "REFUSED", sheetGone / 1000.0, shownAtSheetEnd,
                onCanvas / 1000.0, lastChange / 1000.0,
                lastChange > sheetGone + 500 ? " (AFTER the sheet went)" : " (before the sheet went)", longest);
    std::fflush(stdout);
    endEditor(editor);
}

// The editor is ended by `how` `afterMs` after the import of `pictures` began (its sheet shown):
// the time to the end of the process and how it ended.
void quitDuringImport(const DummyXorgScreens &server, const QString &what, const QStringList &pictures,
                      const QString &how, int afterMs, const QString &log)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    const unsigned long window = editorWindow(editor.pid());
    const QDBusMessage dropped =
        QDBusConnection::sessionBus().call(editorCall("DropFiles", {pictures}), QDBus::Block, 60000);
    const bool taken = dropped.type() == QDBusMessage::ReplyMessage && dropped.arguments().value(0).toBool();
    const bool running = taken && waitFor([] { return editorState()["longWork"]["running"].stringValue() == "an import"; },
                                          60000, 2);
    if (!running) {
        std::printf("  %s: the import did not begin\n", qPrintable(what));
        endEditor(editor);
        return;
    }
    waitFor([] { return false; }, afterMs, 5);
    qint64 untilEnd = 0;
    const bool ended = quitEditor(server, editor, window, how, untilEnd);
    const bool crashed = editor.process.exitStatus() == QProcess::CrashExit;
    std::printf("  %-26s %-7s %5d ms into it: %s %5lld ms later, %s\n", qPrintable(what), qPrintable(how), afterMs,
                ended ? "ended" : "NOT ENDED, killed", untilEnd,
                crashed ? "BY A SIGNAL" : qPrintable(QString("status %1").arg(editor.process.exitCode())));
    std::fflush(stdout);
}

// An 8192 x 8192 GIF of a busy pattern at `path` (kept when it is there).
QString largeGif(const QString &path)
{
    if (!QFile::exists(path)) {
        giffiles::Frame frame;
        frame.width = frame.height = 8192;
        frame.indexes.resize(std::size_t(8192) * 8192);
        for (int y = 0; y < 8192; ++y)
            for (int x = 0; x < 8192; ++x)
                frame.indexes[std::size_t(y) * 8192 + std::size_t(x)] = std::uint8_t(((x / 7) ^ (y / 5)) & 15);
        std::vector<std::uint32_t> colours;
        for (std::uint32_t c = 0; c < 16; ++c)
            colours.push_back(c * 0x0f0d0b);
        const std::string bytes = giffiles::bytes(giffiles::Gif{8192, 8192, colours, 0, {frame}});
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return {};
    }
    return path;
}

// ── a real drag in the first moments ──────────────────────────────────────────────────────────

// A window of this process that starts a drag of `files` when pressed, as a file manager does.
class DragSource : public QRasterWindow {
public:
    explicit DragSource(QList<QUrl> files) : files_(std::move(files)) {}
    bool dragged = false;
    Qt::DropAction result = Qt::IgnoreAction;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(240, 200, 40)); }
    void mousePressEvent(QMouseEvent *) override
    {
        auto *data = new QMimeData;
        data->setUrls(files_);
        QDrag drag(this);
        drag.setMimeData(data);
        dragged = true;
        result = drag.exec(Qt::CopyAction);
    }

private:
    QList<QUrl> files_;
};

// The editor started on a large set gets files dragged onto its canvas (the X drag-and-drop of
// another program, the pointer moved by XTEST) as soon as its window shows: whether the drop was
// taken, and whether the pictures are in the set and on the canvas afterwards.
void dragAtStart(const QStringList &pictures, int photos, const QString &log)
{
    QList<QUrl> urls;
    for (const QString &p : pictures)
        urls << QUrl::fromLocalFile(p);
    DragSource source(urls);
    source.setGeometry(40, 880, 160, 120);
    source.show();
    waitFor([&] { return source.isExposed(); }, 5000, 20);

    Editor editor;
    QProcessEnvironment env = environment(qEnvironmentVariable("DISPLAY"));
    editor.process.setProcessEnvironment(env);
    editor.process.setStandardOutputFile(QProcess::nullDevice());
    editor.process.setStandardErrorFile(log, QIODevice::Append);
    QElapsedTimer clock;
    clock.start();
    editor.process.start(editorPath(), {});
    Value state;
    if (!editor.process.waitForStarted(5000) ||
        !waitFor([&] { return (state = editorState())["windowVisible"].boolValue(); }, 300000, 20)) {
        std::printf("  the editor did not show its window\n");
        desktopbench::kill(editor.process);
        return;
    }
    const qint64 shown = clock.elapsed();
    const ValueArray &frame = state["contentFrame"].asArray();
    const int x = int(frame[0].doubleValue() + frame[2].doubleValue() / 2);
    const int y = kScreenH - int(frame[1].doubleValue() + frame[3].doubleValue() / 2);
    // Pressed on the source, moved over the canvas in a few steps, released there.
    QProcess::startDetached("xdotool", {"mousemove", "120", "940", "mousedown", "1", "sleep", "0.1", "mousemove",
                                        "300", "800", "sleep", "0.1", "mousemove", QString::number(x - 20),
                                        QString::number(y), "sleep", "0.1", "mousemove", QString::number(x),
                                        QString::number(y), "sleep", "0.2", "mouseup", "1"});
    waitFor([&] { return source.dragged; }, 5000, 5);
    const qint64 pressed = clock.elapsed();
    // The drag ends when the editor answers the drop (or gives up on it).
    waitFor([&] { return false; }, 3000, 10);
    const bool taken = source.result == Qt::CopyAction;
    const std::size_t expected = std::size_t(photos + pictures.size());
    const bool landed = waitFor([&] { return photosShown(editorState()) >= expected; }, 300000, 500);
    std::printf("  %d pictures dragged onto the canvas %.1f s after the window showed (%.1f s after the start): the "
                "drop was %s; %s\n",
                int(pictures.size()), (pressed - shown) / 1000.0, shown / 1000.0, taken ? "taken" : "NOT TAKEN",
                landed ? "the pictures are on the canvas" : "the pictures are NOT on the canvas");
    endEditor(editor);
}

// The editor started on a large set gets SIGTERM `afterMs` after its window shows (its canvas
// being composed): the time to the end of the process.
void quitAtStart(int afterMs, const QString &log)
{
    Editor editor;
    editor.process.setProcessEnvironment(environment(qEnvironmentVariable("DISPLAY")));
    editor.process.setStandardOutputFile(QProcess::nullDevice());
    editor.process.setStandardErrorFile(log, QIODevice::Append);
    editor.process.start(editorPath(), {});
    if (!editor.process.waitForStarted(5000) ||
        !waitFor([&] { return editorState()["windowVisible"].boolValue(); }, 300000, 20)) {
        std::printf("  the editor did not show its window\n");
        desktopbench::kill(editor.process);
        return;
    }
    waitFor([] { return false; }, afterMs, 5);
    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(editor.pid()), SIGTERM);
    const bool ended = waitFor([&] { return editor.process.state() == QProcess::NotRunning; }, 60000, 5);
    std::printf("  SIGTERM %5d ms after the window showed: %s %5lld ms later\n", afterMs,
                ended ? "ended" : "NOT ENDED, killed", quitting.elapsed());
    if (!ended)
        desktopbench::kill(editor.process);
}

// ── memory ─────────────────────────────────────────────────────────────────────────────────────

// ── frames ─────────────────────────────────────────────────────────────────────────────────────

// Whether a grey copy of the canvas is of one colour: an empty canvas (the desktop picture alone)
// or a black one.
bool oneColour(const QImage &part)
{
    if (part.isNull())
        return false;
    int lowest = 255, highest = 0;
    for (int y = 0; y < part.height(); ++y) {
        const uchar *p = part.constScanLine(y);
        for (int x = 0; x < part.width(); ++x) {
            lowest = std::min(lowest, int(p[x]));
            highest = std::max(highest, int(p[x]));
        }
    }
    return highest - lowest <= 12;
}

// The screen grabbed every 0.2 s until `done` and 3 s more: the frames whose canvas is of one colour.
struct Frames {
    int grabbed = 0, empty = 0;
    QStringList at;
};
Frames grabCanvas(const DummyXorgScreens &server, const Value &frameState, const std::function<bool()> &done)
{
    Frames frames;
    QElapsedTimer clock;
    clock.start();
    qint64 doneAt = -1;
    while (doneAt < 0 || clock.elapsed() - doneAt < 3000) {
        const qint64 start = clock.elapsed();
        const QImage part = canvasPart(server, frameState);
        ++frames.grabbed;
        if (oneColour(part)) {
            ++frames.empty;
            if (frames.at.size() < 20)
                frames.at << QString::number(start / 1000.0, 'f', 1);
        }
        if (doneAt < 0 && done())
            doneAt = clock.elapsed();
        waitFor([] { return false; }, int(std::max<qint64>(1, 200 - (clock.elapsed() - start))), 10);
    }
    return frames;
}

void framesThroughOpenAndSwitch(const DummyXorgScreens &server, const std::string &document, int photos,
                                const std::string &smallSetId, int smallPhotos, const QString &log)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    const Value frameState = editorState();
    waitFor([] { return false; }, 2000, 50);
    const bool before = oneColour(canvasPart(server, frameState));
    QDBusPendingCall opened = QDBusConnection::sessionBus().asyncCall(
        editorCall("OpenBackup", {QString::fromStdString(document)}), 3600 * 1000);
    const Frames open = grabCanvas(server, frameState, [&] { return opened.isFinished(); });
    std::printf("  frames through the open (from a canvas %s): %d grabbed, %d of one colour (empty or black)%s%s\n",
                before ? "OF ONE COLOUR already" : "with photos", open.grabbed, open.empty,
                open.at.isEmpty() ? "" : " at ", qPrintable(open.at.join(" s, ")));
    // The desktop's tray shows the small set, then the large one again.
    const auto trayShows = [&](const std::string &id, std::size_t shown) {
        PhotoSet::reloadIndex();
        PhotoSet::setCurrentPhotoSetId(id);
        PhotoSet::storePendingChanges();
        DistributedNotificationCenter::defaultCenter().postNotificationName(SuiteNotifications::kPhotoSetUpdatedByDesktop);
        // The state is asked for without waiting, so that the grabs keep their pace however slowly
        // a busy editor answers.
        QDBusPendingCall asked = QDBusConnection::sessionBus().asyncCall(editorCall("State"), 60000);
        return grabCanvas(server, frameState, [&] {
            if (!asked.isFinished())
                return false;
            const QDBusMessage reply = asked.reply();
            const QByteArray xml = reply.arguments().value(0).toByteArray();
            const Value state =
                PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size()))).value_or(Value());
            if (!state.isNull() && photosShown(state) == shown && !state["busy"].boolValue())
                return true;
            asked = QDBusConnection::sessionBus().asyncCall(editorCall("State"), 60000);
            return false;
        });
    };
    PhotoSet::reloadIndex();
    const std::string large = PhotoSet::currentPhotoSetId().value_or("");
    trayShows(smallSetId, std::size_t(smallPhotos));
    const Frames back = trayShows(large, std::size_t(photos));
    std::printf("  frames through a tray switch to the %d-photo set: %d grabbed, %d of one colour%s%s\n", photos,
                back.grabbed, back.empty, back.at.isEmpty() ? "" : " at ", qPrintable(back.at.join(" s, ")));
    std::fflush(stdout);
    endEditor(editor);
}

long settledResidentKilobytes(qint64 pid)
{
    // Settled: the canvas drawn, nothing running, and the figure steady for a few seconds.
    long last = 0;
    for (int steady = 0, i = 0; steady < 3 && i < 60; ++i) {
        waitFor([] { return false; }, 2000, 50);
        const long now = residentKilobytes(pid);
        steady = std::abs(now - last) < 4096 ? steady + 1 : 0;
        last = now;
    }
    return last;
}

void memoryAfterOpens(const std::string &document, const std::string &smallSetId, int opens, const QString &log)
{
    Editor editor;
    if (!startEditor(editor, log))
        return;
    std::printf("  started on %zu photos: %ld MB resident\n", photosShown(editorState()),
                settledResidentKilobytes(editor.pid()) / 1024);
    for (int i = 0; i < opens; ++i) {
        const QDBusMessage r = QDBusConnection::sessionBus().call(
            editorCall("OpenBackup", {QString::fromStdString(document)}), QDBus::Block, 3600 * 1000);
        const bool ok = r.type() == QDBusMessage::ReplyMessage && r.arguments().value(0).toBool();
        std::printf("  open %d %s: %ld MB resident\n", i + 1, ok ? "done" : "FAILED",
                    settledResidentKilobytes(editor.pid()) / 1024);
        std::fflush(stdout);
    }
    // The desktop's tray makes the small set current and tells the editor.
    PhotoSet::setCurrentPhotoSetId(smallSetId);
    PhotoSet::storePendingChanges();
    DistributedNotificationCenter::defaultCenter().postNotificationName(SuiteNotifications::kPhotoSetUpdatedByDesktop);
    waitFor([&] { return photosShown(editorState()) < 1000; }, 120000, 200);
    const long after = settledResidentKilobytes(editor.pid());
    std::printf("  after the switch to the %zu-photo set: %ld MB resident (editor process %lld, log %s)\n",
                photosShown(editorState()), after / 1024, editor.pid(), qPrintable(log));
    std::fflush(stdout);
    // VISTREL_BENCH_HOLD=seconds keeps the editor so long (for a look at what it holds).
    if (const int hold = qEnvironmentVariableIntValue("VISTREL_BENCH_HOLD"); hold > 0)
        waitFor([&] { return editor.process.state() == QProcess::NotRunning; }, hold * 1000, 100);
    endEditor(editor);

    Editor fresh;
    if (!startEditor(fresh, log))
        return;
    const long started = settledResidentKilobytes(fresh.pid());
    std::printf("  fresh start on it: %ld MB resident; ratio %.2f\n", started / 1024, double(after) / double(started));
    std::fflush(stdout);
    endEditor(fresh);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options opt = Options::parse(argc, argv);
    const auto server = desktopbench::twoScreens("long work", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    if (QProcess::execute("hsetroot", {"-solid", "#2a4d69"}) != 0)
        std::printf("long work: no desktop picture published (hsetroot is missing)\n");
    // The editor asks for the desktop program by its name: held here, nothing else answers, and
    // the set switch is told from here.
    SingleInstance::claim(kBusName, [] {}, {});
    std::printf("long work: backup of %d photos with pictures of %dx%d, in %s on two %dx%d screens\n", opt.photos,
                opt.width, opt.height, qPrintable(editorPath()), kScreenW, kScreenH);

    QTemporaryDir keep;
    const QString fixtures = opt.fixtures.isEmpty() ? keep.path() : opt.fixtures;
    QDir().mkpath(fixtures);
    const std::string document =
        QString("%1/Large-%2-%3x%4-q%5.photoset")
            .arg(fixtures)
            .arg(opt.photos)
            .arg(opt.width)
            .arg(opt.height)
            .arg(opt.quality)
            .toStdString();
    QElapsedTimer made;
    made.start();
    if (!writeBackup(document, opt)) {
        std::printf("long work: the backup could not be written\n");
        return 1;
    }
    const QStringList camera = (opt.runs("import") || opt.runs("importquit") || opt.runs("drop") || opt.runs("startdrop"))
                                   ? cameraPictures(QString("%1/camera-%2").arg(fixtures).arg(opt.imported), opt.imported)
                                   : QStringList();
    std::printf("long work: fixtures ready in %.1f s\n", made.elapsed() / 1000.0);

    // Each run: a fresh home whose current set holds a few photos (effects off, so the canvas on
    // screen settles once drawn).
    const auto home = [&](int photos, std::string *setId = nullptr) {
        auto h = std::make_unique<TempHome>();
        const realistic::Desktop desktop = realistic::prepare(photos, KySize(2 * kScreenW, kScreenH));
        if (setId)
            *setId = desktop.setId;
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("editorEffects", false);
        editor.synchronize();
        return h;
    };
    if (opt.runs("open")) {
        auto h = home(6);
        openOnce(*server, document, h->path() + "/editor.log", opt.photos);
    }
    if (opt.runs("save")) {
        // The editor's own backup of the set, then opened and quit at 90 % as the backup above is.
        const std::string saved = QString("%1/Saved-%2.photoset").arg(fixtures).arg(opt.photos).toStdString();
        {
            auto h = home(6);
            saveAfterOpen(document, saved, opt.photos, h->path() + "/editor.log");
        }
        std::printf("  the saved backup:\n");
        {
            auto h = home(6);
            openOnce(*server, saved, h->path() + "/editor.log", opt.photos);
        }
        for (const QString &how : opt.quitBy) {
            auto h = home(6);
            quitDuringOpen(*server, saved, opt.photos, how, -1, h->path() + "/editor.log");
        }
    }
    if (opt.runs("quit")) {
        for (const QString &how : opt.quitBy)
            for (const int ms : opt.quitAfter) {
                auto h = home(6);
                quitDuringOpen(*server, document, opt.photos, how, ms, h->path() + "/editor.log");
            }
    }
    if (opt.runs("drop")) {
        for (const int ms : opt.quitAfter) {
            auto h = home(6);
            dropDuringOpen(document, opt.photos, camera.mid(0, 3), ms, h->path() + "/editor.log");
        }
    }
    if (opt.runs("import")) {
        auto h = home(6);
        importPictures(*server, camera, h->path() + "/editor.log");
    }
    if (opt.runs("importquit")) {
        const QString gif = largeGif(fixtures + "/large-8192.gif");
        for (const QString &how : opt.quitBy) {
            if (how == "close")
                continue;
            for (const int ms : opt.quitAfter) {
                if (ms < 0)
                    continue;
                if (!gif.isEmpty()) {
                    auto h = home(6);
                    quitDuringImport(*server, "a GIF of 8192 x 8192", {gif}, how, ms, h->path() + "/editor.log");
                }
                auto h = home(6);
                quitDuringImport(*server, QString("%1 camera pictures").arg(camera.size()), camera, how, ms,
                                 h->path() + "/editor.log");
            }
        }
    }
    if (opt.runs("startquit")) {
        auto h = home(opt.photos);
        for (const int ms : {500, 2000})
            quitAtStart(ms, h->path() + "/editor.log");
    }
    if (opt.runs("startdrop")) {
        auto h = home(opt.photos);
        dragAtStart(camera.mid(0, 3), opt.photos, h->path() + "/editor.log");
    }
    if (opt.runs("frames")) {
        std::string small;
        auto h = home(opt.small, &small);
        framesThroughOpenAndSwitch(*server, document, opt.photos, small, opt.small, h->path() + "/editor.log");
    }
    if (opt.runs("memory")) {
        std::string small;
        auto h = home(opt.small, &small);
        memoryAfterOpens(document, small, opt.opens, h->path() + "/editor.log");
    }
    return 0;
}
