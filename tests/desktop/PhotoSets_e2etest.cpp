// Photo sets end to end under X with both programs: a set made in the editor's sheet (confirmed by
// a key press on the sheet) appears in the list and becomes current on the desktop; removing a set
// asks first (answered by keys: Cancel keeps it, Remove takes its folder and nothing of the other
// set's). And the desktop alone refilling a smart set over a folder of 20 pictures: the pictures
// land in the set's template places, on disk and on screen.
#include "Xdotool.h"
#include "library/PhotoSet.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/KyMultiMonitor.h"
#include "support/BothPrograms.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

using namespace vistrel;
using namespace bothprograms;

namespace {

const QColor kRed(220, 20, 20);
const QColor kGreen(30, 200, 40);


// Focuses the visible window whose title matches and presses Return on it (its default button).
bool pressReturnOn(const char *title)
{
    return xdotool({"search", "--sync", "--onlyvisible", "--name", QString::fromLatin1(title), "windowfocus", "--sync",
                    "key", "Return"});
}

// Gives the keyboard focus to the visible window whose title matches, then types `key` through the
// keyboard as a user does (xdotool's key for a found window is sent to that window instead, which
// the question's window refuses).
bool typeKeyOn(const char *title, const char *key)
{
    // A window just mapped may not take the focus yet: tried again for a while.
    const bool focused = desktopprobe::waitFor(
        [&] {
            QByteArray found;
            if (!xdotool({"search", "--onlyvisible", "--name", QString::fromLatin1(title)}, &found))
                return false;
            const QString window = QString::fromLatin1(found).split('\n', Qt::SkipEmptyParts).value(0);
            return !window.isEmpty() && xdotool({"windowfocus", "--sync", window});
        },
        10000, 200);
    return focused && xdotool({"key", QString::fromLatin1(key)});
}

// Releases the keys the tests type, in case an earlier test's xdotool left one held down on this X
// server (the server then repeats it into whatever window has the focus).
void releaseKeys() { xdotool({"keyup", "Return", "Escape"}); }

// Performs an action that opens a modal question, without waiting for the question to be answered.
// The editor refuses an action while it is busy (a sheet closing, a set being shown), which a loaded
// machine makes last longer: a refusal is answered at once, so it is asked again; an action that was
// taken answers only when its question closes, so a call still unanswered after a moment means the
// question is up.
bool performWithoutWaiting(const char *action)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test",
                                                       "Perform");
    call.setArguments({QString::fromLatin1(action)});
    // A key an earlier xdotool call left held down would repeat into the question and answer it.
    releaseKeys();
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 20000);
        if (!desktopprobe::waitFor([&] { return pending.isFinished(); }, 1000, 20))
            return true; // taken: its question is open
        const QDBusMessage reply = pending.reply();
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool())
            return true;
        QThread::msleep(200);
    }
    return false;
}

ValueArray editorSets() { return editorState()["photoSets"].isArray() ? editorState()["photoSets"].asArray() : ValueArray{}; }

bool showsRed(const QImage &i) { return !i.isNull() && near(i.pixelColor(i.width() / 2, i.height() / 2), kRed); }

class PhotoSetsTest : public ::testing::Test, public BothPrograms {
protected:
    // Both programs over one set of a red photo; skips without xdotool.
    void startOverARedPhoto()
    {
        startBothOver({{1, kRed, 0.5, 0.5, 0.2}}, false, showsRed);
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!xdotool({"version"}))
            GTEST_SKIP() << "no xdotool";
        releaseKeys();
    }
    // A new set made in the sheet (confirmed by Return): its id once the editor lists it second and
    // current (and selected), or empty.
    std::string newSetFromTheSheet()
    {
        if (!editorSays("Perform", {QStringLiteral("addPhotoSet:")}) || !pressReturnOn("^Photoset$"))
            return {};
        std::string newId;
        desktopprobe::waitFor([&] {
            const ValueArray sets = editorSets();
            if (sets.size() != 2 || !sets[1]["current"].boolValue() || sets[1]["name"] != Value("New Photoset"))
                return false;
            newId = sets[1]["id"].stringValue();
            return true;
        });
        return newId;
    }
};

TEST_F(PhotoSetsTest, ASetFromTheSheetBecomesCurrentInTheListAndOnTheDesktop)
{
    startOverARedPhoto();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string newId = newSetFromTheSheet();
    ASSERT_FALSE(newId.empty()) << editorState().debugDescription();
    EXPECT_EQ(editorSets()[0]["id"], Value(setId_));
    ASSERT_TRUE(desktopprobe::waitFor([&] { return desktopprobe::state()["currentPhotoSetId"] == Value(newId); }, 20000, 200))
        << "the desktop did not make the new set current";
    // The desktop shows the new, empty set: no red photo any more.
    ASSERT_TRUE(desktopprobe::waitFor([] { return !showsRed(desktopShows()); }, 15000, kSnapshotPoll));

    // The first set is left as it was.
    const std::string support = Paths::supportFolder();
    EXPECT_TRUE(FileUtils::exists(support + "/PhotoSet-" + setId_ + "/Image-1-600.jpg"));
    EXPECT_TRUE(FileUtils::exists(support + "/PhotoSet-" + newId));
}

TEST_F(PhotoSetsTest, RemovingASetAsksThenTakesOnlyItsFolder)
{
    startOverARedPhoto();
    if (IsSkipped() || HasFatalFailure())
        return;
    // A second set, made in the sheet: current and selected in the list.
    const std::string newId = newSetFromTheSheet();
    ASSERT_FALSE(newId.empty()) << editorState().debugDescription();
    const std::string support = Paths::supportFolder();
    ASSERT_TRUE(FileUtils::exists(support + "/PhotoSet-" + newId));
    ASSERT_TRUE(desktopprobe::waitFor([&] { return desktopprobe::state()["currentPhotoSetId"] == Value(newId); }, 20000, 200));

    // The question, answered with Cancel (Escape): nothing goes.
    const char *question = "^Are you sure you want to remove";
    const auto questionShown = [&] { return xdotool({"search", "--onlyvisible", "--name", question}); };
    ASSERT_TRUE(performWithoutWaiting("removePhotoSet:"));
    ASSERT_TRUE(desktopprobe::waitFor(questionShown, 15000, 200)) << "no question";
    ASSERT_TRUE(typeKeyOn(question, "Escape"));
    ASSERT_TRUE(desktopprobe::waitFor([&] { return !questionShown(); }, 15000, 200)) << "the question stayed open";
    EXPECT_EQ(editorSets().size(), 2u);
    EXPECT_TRUE(FileUtils::exists(support + "/PhotoSet-" + newId));

    // Asked again and answered with its default button, Remove (Return).
    ASSERT_TRUE(performWithoutWaiting("removePhotoSet:"));
    ASSERT_TRUE(desktopprobe::waitFor(questionShown, 15000, 200)) << "no question";
    ASSERT_TRUE(typeKeyOn(question, "Return"));
    ASSERT_TRUE(desktopprobe::waitFor([&] {
        const ValueArray sets = editorSets();
        return sets.size() == 1 && sets[0]["id"] == Value(setId_) && sets[0]["current"].boolValue();
    })) << editorState().debugDescription();
    EXPECT_FALSE(FileUtils::exists(support + "/PhotoSet-" + newId));
    EXPECT_TRUE(FileUtils::exists(support + "/PhotoSet-" + setId_ + "/Image-1-600.jpg"));
    // The desktop is back on the first set and shows its red photo.
    ASSERT_TRUE(desktopprobe::waitFor([&] { return desktopprobe::state()["currentPhotoSetId"] == Value(setId_); }, 20000, 200))
        << "the desktop did not go back to the remaining set";
    EXPECT_TRUE(desktopprobe::waitFor([] { return showsRed(desktopShows()); }, 15000, kSnapshotPoll));
}

TEST(SmartSetRefill, PicturesOfTheFolderLandInTheTemplatePlaces)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        GTEST_SKIP() << "no X display";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;
    const std::string setId = desktopstore::prepare({});
    ASSERT_FALSE(setId.empty());
    const std::string folder = home.str() + "/Pictures/Twenty";
    FileUtils::makeDirectories(folder);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(kGreen);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(picture.save(QString::fromStdString(folder + "/g" + std::to_string(i) + ".jpg"), "JPEG", 95));

    // A smart set that replaces the pictures of five template photos in their places.
    const std::vector<std::pair<double, double>> places = {{0.2, 0.3}, {0.5, 0.5}, {0.8, 0.7}, {0.3, 0.75}, {0.75, 0.25}};
    {
        auto set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString());
        set->setSmart(true);
        set->setSmartReplace(true);
        set->setSmartInterval(3600);
        set->setSmartPaths(ValueArray{Value(folder)});
        std::lock_guard lock(set->mutex());
        for (size_t i = 0; i < places.size(); ++i)
            set->photos().push_back(Value::dictionary({{"id", Value(int(10 + i))},
                                                       {"photosource", Value("smart")},
                                                       {"caption", Value("smart")},
                                                       {"x", Value(places[i].first)},
                                                       {"y", Value(places[i].second)},
                                                       {"size", Value(0.12)},
                                                       {"rotation", Value(0.0)},
                                                       {"showCaption", Value(false)}}));
    }
    PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString())->storePhotoSet();
    PhotoSet::storePendingChanges();
    PhotoSet::resetCachingForTesting();

    QProcess desktop;
    ASSERT_TRUE(desktopprobe::startProgram(desktop));
    // The load finds templates and refills; RefillNow refills once more.
    ASSERT_TRUE(desktopprobe::waitFor([] { return desktopprobe::state()["lastRefillCount"] == Value(5); }, 30000, 200));
    ASSERT_TRUE(desktopprobe::waitFor([] { return !desktopprobe::state()["isUpdatingSmartSet"].boolValue(); }, 60000, 200));
    const double first = desktopprobe::state()["lastRefillTime"].doubleValue();
    QDBusMessage refill = QDBusMessage::createMethodCall(desktopprobe::kBusName, "/org/vistrel/Vistrel/Test",
                                                         "org.vistrel.Vistrel.Test", "RefillNow");
    const QDBusMessage answer = QDBusConnection::sessionBus().call(refill, QDBus::Block, 5000);
    EXPECT_TRUE(answer.arguments().value(0).toBool());
    ASSERT_TRUE(desktopprobe::waitFor(
        [&] {
            const Value s = desktopprobe::state();
            return s["lastRefillTime"].doubleValue() > first && !s["isUpdatingSmartSet"].boolValue();
        },
        60000, 200));

    // On disk: every record has a picture of the set's own folder, in its place.
    PhotoSet::resetCachingForTesting();
    const ValueArray records =
        PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString())->photosCopy();
    PhotoSet::resetCachingForTesting();
    ASSERT_EQ(records.size(), places.size());
    const std::string setFolder = Paths::supportFolder() + "/PhotoSet-" + setId + "/";
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string base = records[i]["photosource"].stringValue();
        EXPECT_EQ(base.rfind(setFolder + "Image-", 0), 0u) << base;
        EXPECT_TRUE(FileUtils::exists(base + "-600.jpg"));
        EXPECT_EQ(records[i]["caption"].stringValue().rfind("g", 0), 0u);
        EXPECT_DOUBLE_EQ(records[i]["x"].doubleValue(), places[i].first);
        EXPECT_DOUBLE_EQ(records[i]["y"].doubleValue(), places[i].second);
    }
    // On screen: the folder's green at every template place (y grows upwards in the store).
    ASSERT_TRUE(desktopprobe::waitFor(
        [&] {
            const QImage shown = desktopShows();
            if (shown.isNull())
                return false;
            for (const auto &[x, y] : places) {
                if (!near(shown.pixelColor(int(x * shown.width()), int((1 - y) * shown.height())), kGreen))
                    return false;
            }
            return true;
        },
        20000, kSnapshotPoll))
        << "the refilled pictures are not shown in their places";
    desktop.kill();
    desktop.waitForFinished(5000);
}

} // namespace
