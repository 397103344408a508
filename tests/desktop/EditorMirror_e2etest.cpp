// Both programs on the X server and a private session bus, over a store of three photos: a photo
// moved, turned or brought to the front in the editor does so on the desktop, both with live updates on (the photo's own update) and
// off (the desktop reloads the set), while the same notification posted by a connection that is
// not one of the suite's programs (even one holding a suite name) changes nothing and its quit
// request is refused; and when the editor quits, the desktop shows
// what the store on disk holds.
#include "library/SuiteNotifications.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/SingleInstance.h"
#include "library/PhotoSet.h"
#include "platform/ui/KyMultiMonitor.h"
#include "support/BothPrograms.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <optional>

using namespace vistrel;
using namespace bothprograms;

namespace {

const QColor kRed(220, 20, 20);
const QColor kBlue(20, 20, 220);

bool updatePhoto(int id, const Value &changes)
{
    const QDBusMessage reply = editorCall("UpdatePhoto", {qlonglong(id), xml(changes)});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

bool movePhoto(int id, double x) { return updatePhoto(id, Value::dictionary({{"x", Value(x)}})); }

// True when the desktop shows `colour` at fraction (fx, 0.5) of its width and not at (notFx, 0.5).
bool showsAt(const QImage &image, const QColor &colour, double fx, double fy, double notFx)
{
    if (image.isNull())
        return false;
    const int y = int(fy * image.height());
    return near(image.pixelColor(int(fx * image.width()), y), colour) &&
           !near(image.pixelColor(int(notFx * image.width()), y), colour);
}


// The x of a photo of a set as the store on disk holds it; -1 when it cannot be read.
double storedX(const std::string &setId, int photoId)
{
    PhotoSet::resetCachingForTesting();
    const auto set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString());
    double x = -1;
    if (set) {
        std::lock_guard lock(set->mutex());
        for (const Value &photo : set->photos()) {
            if (photo["id"].intValue() == photoId)
                x = photo["x"].doubleValue();
        }
    }
    PhotoSet::resetCachingForTesting();
    return x;
}

// Moves a photo in the store on disk, as another program would.
bool storeX(const std::string &setId, int photoId, double x)
{
    PhotoSet::resetCachingForTesting();
    const auto set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString());
    bool moved = false;
    if (set) {
        {
            std::lock_guard lock(set->mutex());
            for (Value &photo : set->photos()) {
                if (photo["id"].intValue() == photoId) {
                    photo.set("x", Value(x));
                    moved = true;
                }
            }
        }
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
    }
    PhotoSet::resetCachingForTesting();
    return moved && storedX(setId, photoId) == x;
}

// Both programs started over a store of three photos: red and blue on the middle row, green out of
// their way.
class BothPrograms : public bothprograms::BothPrograms {
protected:
    void startBoth(bool liveUpdate)
    {
        startBothOver({{1, kRed, 0.25, 0.5, 0.15}, {2, QColor(20, 200, 20), 0.5, 0.15, 0.1}, {3, kBlue, 0.75, 0.5, 0.15}},
                      liveUpdate, [](const QImage &shown) { return showsAt(shown, kRed, 0.25, 0.5, 0.5); });
    }
};

class EditorMirror : public ::testing::TestWithParam<bool>, protected BothPrograms {};
class EditorQuit : public ::testing::Test, protected BothPrograms {};

} // namespace

TEST_P(EditorMirror, EditsInTheEditorShowOnTheDesktop)
{
    ASSERT_NO_FATAL_FAILURE(startBoth(GetParam()));
    if (IsSkipped())
        return;

    // The editor moves red from the left to the middle: the desktop follows.
    ASSERT_TRUE(movePhoto(1, 0.5));
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsAt(desktopShows(), kRed, 0.5, 0.5, 0.25); }, 12000, kSnapshotPoll))
        << "the move did not reach the desktop";

    // A stranger on the bus, holding the setup assistant's name (free while it does not run), says
    // red went back and asks the desktop to quit; then the editor moves blue to the right edge. Once
    // blue has moved, red is still where the editor put it and the desktop still runs.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService("org.vistrel.Vistrel.setup"));
    QDBusMessage foreign =
        QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications", "org.vistrel.Vistrel.Notifications", "Notification");
    foreign << QString(SuiteNotifications::kPhotoUpdated)
            << xml(Value::dictionary({{"id", Value(1)},
                                      {"newProperties", Value::dictionary({{"id", Value(1)},
                                                                           {"photosource", Value(Paths::supportFolder() + "/PhotoSet-" + setId_ + "/Image-1")},
                                                                           {"imported", Value(true)},
                                                                           {"x", Value(0.25)},
                                                                           {"y", Value(0.5)},
                                                                           {"size", Value(0.15)},
                                                                           {"rotation", Value(0.0)},
                                                                           {"showCaption", Value(false)}})}}));
    ASSERT_TRUE(QDBusConnection::sessionBus().send(foreign));
    EXPECT_TRUE(SingleInstance::requestQuit(desktopprobe::kBusName));
    ASSERT_TRUE(movePhoto(3, 0.9));
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsAt(desktopShows(), kBlue, 0.9, 0.5, 0.75); }, 12000, kSnapshotPoll))
        << "the second move did not reach the desktop";
    EXPECT_TRUE(showsAt(desktopShows(), kRed, 0.5, 0.5, 0.25)) << "a foreign notification moved the photo";
    EXPECT_EQ(desktop_.state(), QProcess::Running) << "a stranger made the desktop quit";
    QDBusConnection::sessionBus().unregisterService("org.vistrel.Vistrel.setup");

    // Red, a square print, turns by 45 degrees: its corner reaches higher above its centre.
    ASSERT_TRUE(updatePhoto(1, Value::dictionary({{"rotation", Value(45.0)}})));
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsAt(desktopShows(), kRed, 0.5, 0.315, 0.25); }, 12000, kSnapshotPoll))
        << "the rotation did not reach the desktop";

    // Blue, moved last, lies over red where they meet; selecting red in the editor brings it to
    // the front.
    ASSERT_TRUE(movePhoto(3, 0.6));
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsAt(desktopShows(), kBlue, 0.568, 0.5, 0.25); }, 12000, kSnapshotPoll))
        << "the third move did not reach the desktop";
    const QDBusMessage selected = editorCall("SelectPhoto", {qlonglong(1)});
    ASSERT_TRUE(selected.type() == QDBusMessage::ReplyMessage && selected.arguments().value(0).toBool());
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsAt(desktopShows(), kRed, 0.568, 0.5, 0.25); }, 12000, kSnapshotPoll))
        << "bringing the photo to the front did not reach the desktop";
}

INSTANTIATE_TEST_SUITE_P(LiveUpdate, EditorMirror, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

// With live updates on, the desktop shows the editor's changes as they are made; once the editor
// quits, it shows the store on disk, here with a change the editor never knew of.
TEST_F(EditorQuit, TheDesktopShowsTheStoreOnDisk)
{
    ASSERT_NO_FATAL_FAILURE(startBoth(true));
    if (IsSkipped())
        return;

    // The editor moves red and saves it; then another program moves blue in the store on disk.
    ASSERT_TRUE(movePhoto(1, 0.5));
    ASSERT_TRUE(desktopprobe::waitFor([&] { return storedX(setId_, 1) == 0.5; }, 15000, kSnapshotPoll))
        << "the editor did not save its move";
    ASSERT_TRUE(storeX(setId_, 3, 0.9));
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsAt(desktopShows(), kRed, 0.5, 0.5, 0.25); }, 12000, kSnapshotPoll))
        << "the move did not reach the desktop";
    EXPECT_TRUE(showsAt(desktopShows(), kBlue, 0.75, 0.5, 0.9)) << "the desktop reloaded while the editor ran";

    // The editor quits (through its quit path, as at the session's end).
    editor_.terminate();
    ASSERT_TRUE(desktopprobe::waitFor([&] { return editor_.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(editor_.exitCode(), 0);
    // Live mode would end by itself 20 s after the editor's last heartbeat: well before that, the
    // editor's goodbye ends it and the desktop reloads.
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsAt(desktopShows(), kBlue, 0.9, 0.5, 0.75); }, 10000, kSnapshotPoll))
        << "the desktop did not reload the store after the editor quit";
    EXPECT_TRUE(showsAt(desktopShows(), kRed, 0.5, 0.5, 0.25)) << "the editor's saved move was lost";
    EXPECT_EQ(storedX(setId_, 3), 0.9) << "the editor overwrote the store when it quit";
}
