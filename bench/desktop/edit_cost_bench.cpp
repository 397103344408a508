// What a change posted by the editor costs the desktop program when the store holds large sets it
// does not show: the built program on two 1920 x 1080 screens (Xorg with the dummy driver) with
// --sets (4) sets of --large (5,000) photos stored and a set of one realistic photo shown, while a
// caption of --letters (13) letters is typed in the editor with "liveUpdate" off: for each letter
// the record stored, then the coarse notification, as the editor does it, one letter every --pace
// ms (250).
// Figures: the program's processor time (all threads, a load-independent reading) from the first
// letter until it has reloaded the set after the last one and come to rest, and how long after the
// last letter it answered with the set reloaded.
// Options: --sets N, --large N, --letters N, --pace MS, --bundle DIR (the bundle folder of another
// build, for figures before a change).
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/SuiteNotifications.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "DesktopBench.h"
#include "LargeSet.h"
#include "ProgramsBench.h"
#include "RealisticDesktop.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

struct Options {
    int sets, large, letters, paceMs;
    QString bundle;

    static Options parse(int argc, char **argv)
    {
        using namespace programsbench;
        const char *sets = option(argc, argv, "--sets"), *pace = option(argc, argv, "--pace");
        return {sets ? std::max(0, std::atoi(sets)) : 4, count(argc, argv, "--large", 5000),
                count(argc, argv, "--letters", 13), pace ? std::max(0, std::atoi(pace)) : 250, programsbench::bundle(argc, argv)};
    }
};

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Options::parse(argc, argv);
    const auto session = desktopbench::setUp("edit_cost", argc, argv, kScreenW, kScreenH);
    if (!session)
        return 0;
    const DummyXorgScreens &server = *session->server;
    const KySize desktop(2 * kScreenW, kScreenH);

    // The large sets (their pictures imported once), then the shown set of one photo, current.
    std::vector<realistic::Photo> pictures;
    for (int i = 0; i < opt.sets; ++i) {
        if (largeset::make(opt.large, desktop, "Large " + std::to_string(i + 1), &pictures).empty()) {
            std::printf("edit_cost: the store could not be written\n");
            return 1;
        }
    }
    const realistic::Desktop shown = realistic::prepare(1, desktop);
    if (shown.setId.empty()) {
        std::printf("edit_cost: the store could not be written\n");
        return 1;
    }
    {
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("liveUpdate", false);
        editor.synchronize();
    }
    PhotoSet::resetCachingForTesting();
    // Posting as the editor does, under its name.
    SingleInstance::claim("org.vistrel.Vistrel", [] {}, {});

    std::printf("edit_cost, program of %s, 2 screens of %dx%d, %d sets of %d photos stored, 1 photo shown, %d "
                "letters one every %d ms\n",
                qPrintable(opt.bundle), kScreenW, kScreenH, opt.sets, opt.large, opt.letters, opt.paceMs);
    QProcess program;
    if (!desktopbench::startProgram(program, server, "edit_cost", opt.bundle + "/Vistrel.app/Contents/bin/Vistrel"))
        return 1;
    const qint64 pid = program.processId();
    if (!waitFor([] { return state()["mainWindowInitialized"].boolValue(); }, 600000, 200)) {
        std::printf("  the program did not show the desktop\n");
        desktopbench::kill(program);
        return 1;
    }
    const long startCpu = desktopbench::atRest({pid}, 120);
    const long long loads = state()["loads"].intValue();

    Value record = shown.photos.back().record;
    std::string caption = record["caption"].stringValue() + " ";
    DistributedNotificationCenter &centre = DistributedNotificationCenter::defaultCenter();
    const std::string letters = "at the lake in the morning light";
    for (int i = 0; i < opt.letters; ++i) {
        caption += letters[std::size_t(i) % letters.size()];
        record.set("caption", Value(caption));
        PhotoSet::resetCachingForTesting();
        CorePhotoUtils::storeUpdatedCorePhoto(record);
        PhotoSet::storePendingChanges();
        centre.postNotificationName(SuiteNotifications::kCurrentPhotoSetUpdated);
        if (i + 1 < opt.letters)
            desktopbench::pause(opt.paceMs);
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    // The test interface answers once the main thread is free; a busy program is asked again.
    const bool reloaded = waitFor(
        [&] {
            const Value s = state();
            return s["loads"].intValue() > loads && !s["reloadPending"].boolValue();
        },
        600000, 100);
    const double reloadedAfter = double(sinceLast.elapsed()) / 1000;
    const long endCpu = desktopbench::atRest({pid}, 600);
    if (!reloaded)
        std::printf("  the program did not reload the set within 10 minutes\n");
    std::printf("  %d letters: the program's processor time %.2f s; the set reloaded %.2f s after the last letter\n",
                opt.letters, double(endCpu - startCpu) / 1000, reloadedAfter);

    SingleInstance::requestQuit(kBusName);
    if (!program.waitForFinished(20000))
        desktopbench::kill(program);
    return 0;
}
