// The real screens under Qt's offscreen platform. The several-screen case runs this executable
// again as a child whose offscreen platform is configured with three screens.
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/QtScreenSource.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <thread>

using namespace vistrel;

namespace {

std::vector<KyScreen> screensOnWorker()
{
    std::vector<KyScreen> out;
    std::thread worker([&] { out = QtScreenSource().screens(); });
    worker.join();
    return out;
}

std::string displaySetOnWorker()
{
    std::string out;
    std::thread worker([&] { out = KyMultiMonitor::displaySetString(); });
    worker.join();
    return out;
}

} // namespace

TEST(QtScreenSourceGui, WorkersSeeTheScreensFromStartUp)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        GTEST_SKIP() << "needs a GUI application";
    // Asked from a worker first: the list was filled when the application was constructed.
    const std::vector<KyScreen> fromWorker = screensOnWorker();
    const std::vector<KyScreen> fromMain = QtScreenSource().screens();
    ASSERT_FALSE(fromMain.empty());
    EXPECT_EQ(fromWorker, fromMain);

    QScreen *primary = QGuiApplication::primaryScreen();
    const KyScreen &first = fromMain.front();
    EXPECT_EQ(first.number, QtScreenSource::displayNumber(primary));
    EXPECT_EQ(first.frame, KyRect(0, 0, float(primary->geometry().width()), float(primary->geometry().height())));
    EXPECT_EQ(QtScreenSource::qScreenFor(first), primary);
    EXPECT_EQ(displaySetOnWorker(), KyMultiMonitor::displaySetString());
}

// Runs only inside the child started below: writes what it sees to the file named by
// VISTREL_SCREENS_CHILD_OUT.
TEST(QtScreenSourceChild, Report)
{
    const QByteArray outPath = qgetenv("VISTREL_SCREENS_CHILD_OUT");
    if (outPath.isEmpty())
        GTEST_SKIP() << "only run as the child of SeveralScreensInYUpSpace";
    const std::string worker = displaySetOnWorker();
    const std::string main = KyMultiMonitor::displaySetString();
    const KyRect s = KyMultiMonitor::surface();
    QFile out(QString::fromLocal8Bit(outPath));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    std::string text = worker + "\n" + main + "\n";
    for (QScreen *screen : QGuiApplication::screens())
        text += std::to_string(QtScreenSource::displayNumber(screen)) + "\n";
    text += std::to_string(s.x()) + " " + std::to_string(s.y()) + " " + std::to_string(s.width()) + " " +
            std::to_string(s.height()) + "\n";
    out.write(text.data(), qint64(text.size()));
}

TEST(QtScreenSourceGui, SeveralScreensInYUpSpace)
{
    if (!qEnvironmentVariableIsEmpty("VISTREL_SCREENS_CHILD_OUT"))
        GTEST_SKIP();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // In Qt's y-down space: the primary "DP-1" at (0,0), "DP-2" left of it with top edges
    // aligned, "HDMI-1" below-right of it. (The offscreen platform lists its screens sorted by
    // name and makes the first one primary.)
    const QString config = dir.filePath("screens.json");
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"screens": [
            {"name": "DP-1", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "DP-2", "x": -1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "HDMI-1", "x": 1280, "y": 800, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
        ]})");
    }
    const QString outPath = dir.filePath("out.txt");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    env.insert("VISTREL_SCREENS_CHILD_OUT", outPath);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QtScreenSourceChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    QFile f(outPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 6);
    const std::uint32_t main = QtScreenSource::displayNumber("DP-1", {}, {}, {});
    const std::uint32_t left = QtScreenSource::displayNumber("DP-2", {}, {}, {});
    const std::uint32_t low = QtScreenSource::displayNumber("HDMI-1", {}, {}, {});
    const std::string expected = "DisplaySet-" + std::to_string(main) +
                                 "[0.000000,0.000000][1280.000000,800.000000]-" + std::to_string(left) +
                                 "[-1920.000000,-280.000000][1920.000000,1080.000000]-" +
                                 std::to_string(low) + "[1280.000000,-768.000000][1024.000000,768.000000]";
    EXPECT_EQ(lines[0].toStdString(), expected);
    EXPECT_EQ(lines[1].toStdString(), expected);
    EXPECT_EQ(lines[5].toStdString(), "-1920.000000 -768.000000 4224.000000 1568.000000");
}
