// Opening large photo-set backups in the built editor on two 1920 x 1080 dummy Xorg screens, through
// its test interface (the path the folder chooser's answer takes). Two documents, each opened by a
// fresh editor under a fresh home:
//   "one picture"       N records (the editor's own records: default size, random places and tilts,
//                       every tenth with an effect) that all name one photo-like picture of W x H
//   "missing pictures"  N such records, each naming a picture the document does not hold
//   "not imported"      as "one picture", the records without their "imported" key
// For each: the editor's start until it drew, the open (the call until it answered), the canvas
// drawn afterwards, the longest the editor's main thread left a bus call waiting during the open
// and in the few seconds after it (a window that keeps drawing answers within a few tens of ms),
// the editor's CPU time and peak resident memory over its whole run, and the lines it logged
// (all of them, and those about the backup).
//
// With --quit-after MS[,MS...] the open is not waited for: MS after it began the editor gets SIGTERM,
// and the bench reports the time from the signal to the end of the process and whether the store is
// whole (the document's set either absent or there with all its records).
//
// Options: --records N (20000), --picture WxH (2400x1600), --only one|missing|unmarked,
// --quit-after MS,....
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "library/CorePhotoUtils.h"
#include "library/PhotoSetBackup.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/SingleInstance.h"
#include "DesktopBench.h"
#include "EditorProgram.h"
#include "RealisticDesktop.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vistrel;
using namespace desktopprobe;
using namespace editorbench;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

struct Options {
    int records = 20000;
    int width = 2400, height = 1600;
    QString only;
    std::vector<int> quitAfter;

    static Options parse(int argc, char **argv)
    {
        Options o;
        for (int i = 1; i + 1 < argc; ++i) {
            const QString a = argv[i], next = argv[i + 1];
            if (a == "--records") {
                o.records = std::max(1, next.toInt());
                ++i;
            } else if (a == "--picture") {
                editorbench::parseSize(next, o.width, o.height, 16);
                ++i;
            } else if (a == "--only") {
                o.only = next;
                ++i;
            } else if (a == "--quit-after") {
                for (const QString &ms : next.split(','))
                    o.quitAfter.push_back(std::max(0, ms.toInt()));
                ++i;
            }
        }
        return o;
    }
};

enum class Kind { OnePicture, MissingPictures, NotImported };

// Writes the document at `path`: `records` records over one picture (written at width x height),
// or each over a picture of its own that is not there, or over one picture without "imported".
bool writeBackup(const std::string &path, const Options &opt, Kind kind)
{
    const bool withPicture = kind != Kind::MissingPictures;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    ValueArray photos;
    photos.reserve(std::size_t(opt.records));
    for (int i = 0; i < opt.records; ++i) {
        const std::string base = withPicture ? "Image-1700000000.000001" : "Image-missing-" + std::to_string(i);
        Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(
            base, "IMG_" + std::to_string(1000 + i), KyPoint(float(unit(random)), float(unit(random))));
        record.set("id", Value(100 + i));
        if (kind == Kind::NotImported)
            record.remove("imported");
        realistic::addEffects(record, i);
        photos.push_back(std::move(record));
    }
    const Value info = Value::dictionary({{"name", Value(withPicture ? "One picture" : "Missing pictures")},
                                          {"photos", Value(std::move(photos))},
                                          {"smartSettings", Value::dictionary()}});
    PhotoSetBackupDocument document;
    const std::string xml = PropertyList::toXml(info);
    document.files[PhotoSetBackup::kInfoName] = ByteArray(xml.begin(), xml.end());
    if (withPicture) {
        const QImage picture = benchsupport::photoLikePicture(opt.width, opt.height, 3);
        const QString file = QString::fromStdString(path + ".jpg");
        QImageWriter writer(file, "jpeg");
        writer.setQuality(92);
        if (!writer.write(picture))
            return false;
        std::optional<ByteArray> bytes = FileUtils::readFile(file.toStdString());
        QFile::remove(file);
        if (!bytes)
            return false;
        document.files["Image-1700000000.000001-600.jpg"] = std::move(*bytes);
    }
    return PhotoSetBackup::writeDocument(document, path);
}

// The CPU time (user + system) of a running process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's name (which may hold spaces) in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

struct Run {
    qint64 startMs = -1, openMs = -1, drawnMs = -1, longestStallMs = 0, longestStallAfterMs = 0;
    double cpu = 0;
    long peakKilobytes = 0;
    int backupLines = 0, logLines = 0;
    bool opened = false;
    std::size_t photos = 0;
};

Run openInEditor(const std::string &document, const QString &logFile)
{
    Run run;
    QProcess editor;
    editor.setProcessEnvironment(environment(qEnvironmentVariable("DISPLAY")));
    editor.setStandardOutputFile(QProcess::nullDevice());
    editor.setStandardErrorFile(logFile);
    QElapsedTimer clock;
    clock.start();
    editor.start(editorProgram(), {});
    if (!editor.waitForStarted(5000) || !waitFor([] { return editorDrew(); }, 300000, 200)) {
        std::printf("  the editor did not start and draw\n");
        desktopbench::kill(editor);
        return run;
    }
    run.startMs = clock.elapsed();
    const qint64 pid = editor.processId();
    long peak = 0;
    const auto sample = [&] { peak = std::max(peak, statusKilobytes(pid, "VmHWM:")); };

    clock.restart();
    QDBusPendingCall opened = QDBusConnection::sessionBus().asyncCall(
        editorCall("OpenBackup", {QString::fromStdString(document)}), 3600 * 1000);
    // Meanwhile a cheap call every 100 ms: how long it waits is how long the main loop stood still.
    const auto ping = [&](qint64 &longest) {
        // Waited for with this loop turning: the editor's own calls to the desktop program's name,
        // which this process holds, are answered meanwhile.
        QElapsedTimer waited;
        waited.start();
        QDBusPendingCall pong =
            QDBusConnection::sessionBus().asyncCall(editorCall("Perform", {QString("noSuchAction:")}), 3600 * 1000);
        waitFor([&] { return pong.isFinished(); }, 3600 * 1000, 1);
        longest = std::max(longest, waited.elapsed());
        sample();
    };
    while (!opened.isFinished()) {
        ping(run.longestStallMs);
        waitFor([&] { return opened.isFinished(); }, 100, 10);
    }
    opened.waitForFinished();
    run.openMs = clock.elapsed();
    // The canvas drawing the new set by itself: the main loop must keep answering then too.
    for (QElapsedTimer after; !after.isValid() || after.elapsed() < 8000;) {
        if (!after.isValid())
            after.start();
        ping(run.longestStallAfterMs);
        waitFor([] { return false; }, 100, 10);
    }
    const QDBusMessage reply = opened.reply();
    run.opened = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    clock.restart();
    editorDrew(600000);
    run.drawnMs = clock.elapsed();
    const QDBusMessage stateReply = QDBusConnection::sessionBus().call(editorCall("State"), QDBus::Block, 120000);
    const QByteArray xml = stateReply.arguments().value(0).toByteArray();
    const Value s = PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size()))).value_or(Value());
    if (s["layers"].isDictionary())
        for (const auto &[layer, entries] : s["layers"].asDict())
            if (entries.isArray())
                for (const Value &entry : entries.asArray())
                    run.photos += entry.isInteger() ? 1 : 0;
    sample();
    run.cpu = cpuSeconds(pid);
    run.peakKilobytes = peak;

    SingleInstance::requestQuit(kEditorBus);
    if (!editor.waitForFinished(120000))
        desktopbench::kill(editor);
    QFile log(logFile);
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            ++run.logLines;
            if (line.contains("Backup"))
                ++run.backupLines;
        }
    return run;
}

// The records of the set named `name` in the store of this process's home: -1 when there is no such
// set, else the records of each of its layouts (all equal when it is whole), the fewest.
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
            const std::optional<Value> records = PropertyList::readFile(dir + "/" + layout.toStdString());
            const long count = records && records->isArray() ? long(records->asArray().size()) : 0;
            fewest = fewest == 0 ? count : std::min(fewest, count);
        }
    }
    return fewest;
}

// Starts the open, sends SIGTERM `quitAfterMs` later and reports the end and the store.
void quitDuringOpen(const std::string &document, const std::string &setName, int records, int quitAfterMs,
                    const QString &logFile)
{
    QProcess editor;
    editor.setProcessEnvironment(environment(qEnvironmentVariable("DISPLAY")));
    editor.setStandardOutputFile(QProcess::nullDevice());
    editor.setStandardErrorFile(logFile);
    editor.start(editorProgram(), {});
    if (!editor.waitForStarted(5000) || !waitFor([] { return editorDrew(); }, 300000, 200)) {
        std::printf("  the editor did not start and draw\n");
        desktopbench::kill(editor);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QDBusPendingCall opened = QDBusConnection::sessionBus().asyncCall(
        editorCall("OpenBackup", {QString::fromStdString(document)}), 3600 * 1000);
    waitFor([&] { return opened.isFinished(); }, quitAfterMs, 5);
    const bool openEnded = opened.isFinished();
    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(editor.processId()), SIGTERM);
    const bool ended = waitFor([&] { return editor.state() == QProcess::NotRunning; }, 60000, 5);
    const qint64 untilEnd = quitting.elapsed();
    if (!ended)
        desktopbench::kill(editor);
    const long kept = recordsOfSet(setName);
    std::printf("  SIGTERM after %6d ms%s: ended %5lld ms later%s; the set %s\n", quitAfterMs, openEnded ? " (the open had ended)" : "", untilEnd, ended ? "" : " (killed)",
                kept < 0                ? "is not there (as before the open)"
                : kept == long(records) ? "is there whole"
                                        : qPrintable(QString("is there with %1 of %2 records: HALF").arg(kept).arg(records)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Options::parse(argc, argv);
    const auto server = desktopbench::twoScreens("backup open", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    // A desktop picture published on the root window, as desktops have one: without it the
    // editor asks the desktop environment's settings tool for one on each reload of the canvas.
    if (QProcess::execute("hsetroot", {"-solid", "#2a4d69"}) != 0)
        std::printf("backup open: no desktop picture published (hsetroot is missing)\n");
    // The editor asks for the desktop program by its name: held here, nothing else answers.
    SingleInstance::claim(kBusName, [] {}, {});
    std::printf("backup open: %d records, picture %dx%d, in the editor on two %dx%d screens\n", opt.records,
                opt.width, opt.height, kScreenW, kScreenH);
    const struct {
        Kind kind;
        const char *option, *title, *file;
    } kinds[] = {{Kind::OnePicture, "one", "one picture", "One picture"},
                 {Kind::MissingPictures, "missing", "missing pictures", "Missing pictures"},
                 {Kind::NotImported, "unmarked", "not imported", "Not imported"}};
    for (const auto &k : kinds) {
        if (!opt.only.isEmpty() && opt.only != k.option)
            continue;
        TempHome home;
        // The editor starts on a small set of its own; the backup becomes a second one.
        if (realistic::prepare(6, KySize(2 * kScreenW, kScreenH)).setId.empty()) {
            std::printf("backup open: the store could not be written\n");
            return 1;
        }
        const std::string document = home.str() + "/" + k.file + ".photoset";
        if (!writeBackup(document, opt, k.kind)) {
            std::printf("backup open: the document could not be written\n");
            return 1;
        }
        if (!opt.quitAfter.empty()) {
            for (const int ms : opt.quitAfter) {
                // Each quit starts from the store as it was before the open.
                const std::string saved = home.str() + "/store-before";
                std::filesystem::remove_all(saved);
                std::filesystem::copy(Paths::supportFolder(), saved, std::filesystem::copy_options::recursive);
                quitDuringOpen(document, k.kind == Kind::MissingPictures ? "Missing pictures" : "One picture", opt.records, ms, home.path() + "/editor.log");
                std::filesystem::remove_all(Paths::supportFolder());
                std::filesystem::rename(saved, Paths::supportFolder());
            }
            continue;
        }
        const Run r = openInEditor(document, home.path() + "/editor.log");
        if (r.startMs < 0)
            return 1;
        std::printf("  %-16s %s, %zu photos shown: open %7.1f s, then drawn %5.1f s, longest stall %5lld ms "
                    "(in the 8 s after the open %5lld ms), editor CPU %6.1f s, peak resident %5ld MB, log %d lines "
                    "(%d about the backup); start %.1f s\n",
                    k.title, r.opened ? "opened" : "NOT OPENED", r.photos, r.openMs / 1000.0, r.drawnMs / 1000.0,
                    r.longestStallMs, r.longestStallAfterMs, r.cpu, r.peakKilobytes / 1024, r.logLines,
                    r.backupLines, r.startMs / 1000.0);
        std::fflush(stdout);
    }
    return 0;
}
