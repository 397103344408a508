// A flood of notifications from a connection that is not one of the suite's programs: 20,000
// signals sent at once to the running desktop program, and how long its main thread takes to
// answer a call of its test interface behind them (the time the flood holds the program up), as
// well as the longest wait for such a call while the flood arrives.
#include "DesktopBench.h"
#include "ProgramsBench.h"

#include "platform/foundation/PropertyList.h"
#include "support/DesktopStoreFixture.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

using namespace vistrel;
using namespace desktopprobe;

int main(int argc, char **argv)
{
    constexpr int kSignals = 20000;
    const auto server = desktopbench::twoScreens("foreign flood", 960, 540);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    TempHome home;
    if (desktopstore::prepare({{1, QColor(220, 30, 30), 0.5, 0.5, 0.1}}).empty()) {
        std::printf("foreign flood: the store could not be written\n");
        return 1;
    }
    QProcess program;
    if (!desktopbench::startProgram(program, *server, "foreign flood"))
        return 1;
    if (!waitFor([] { return state()["mainWindowInitialized"].boolValue(); })) {
        std::printf("foreign flood: the desktop was not shown\n");
        desktopbench::kill(program);
        return 1;
    }

    // A connection of its own that owns none of the suite's names: a stranger.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    const QDBusMessage signal = programsbench::strangersNotification();
    QElapsedTimer clock;
    clock.start();
    qint64 longestCall = 0;
    for (int i = 0; i < kSignals; ++i) {
        stranger.send(signal);
        if (i % 2000 == 1999) {
            QElapsedTimer call;
            call.start();
            state();
            longestCall = std::max(longestCall, call.elapsed());
        }
    }
    const qint64 sent = clock.elapsed();
    QElapsedTimer behind;
    behind.start();
    const bool answered = !state().isNull();
    const qint64 drained = behind.elapsed();
    std::printf("foreign flood: %d signals from a stranger sent in %lld ms\n", kSignals, sent);
    std::printf("  longest test-interface call during the flood  %6lld ms\n", longestCall);
    std::printf("  test-interface call right after the flood     %6lld ms%s\n", drained,
                answered ? "" : " (no answer)");
    QDBusConnection::disconnectFromBus("stranger");
    program.terminate();
    if (!program.waitForFinished(10000))
        desktopbench::kill(program);
    return 0;
}
