// The built editor on a store that cannot always be written, and with company: a change made on a
// full disk is told once and saved when space returns; a backup is not opened into a read-only
// store; a large backup opens while the editor keeps answering, and a SIGTERM during it ends the
// editor at once without a half restored set; two starts racing run one editor, and a start while
// the editor is stuck hands over all the same.
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/SingleInstance.h"
#include "support/EditorProgramProbe.h"
#include "EncodedImages.h"
#include "PrivateSessionBus.h"
#include "SmallDisk.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <memory>

using namespace vistrel;

namespace {

const char *const kDesktopBus = "org.vistrel.Vistrel.desktop";

using editorprobe::waitFor;

Value editorState()
{
    const QDBusMessage reply = editorprobe::testCall("State", {}, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Value();
    const QByteArray xml = reply.arguments().first().toByteArray();
    return PropertyList::parse(std::string_view(xml.constData(), size_t(xml.size()))).value_or(Value());
}

bool storedListsContain(const QByteArray &text)
{
    QDirIterator it(QString::fromStdString(Paths::supportFolder()), {QStringLiteral("Photos-*.xml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
    }
    return false;
}

int setFolders()
{
    int count = 0;
    for (const std::string &name : StoreFiles::sortedEntryNames(Paths::supportFolder()))
        count += name.rfind("PhotoSet-", 0) == 0 ? 1 : 0;
    return count;
}

// One start of the editor over the present home; its output is kept.
class Editor {
public:
    Editor()
    {
        process_.setProcessEnvironment(editorprobe::environment());
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(editorprobe::program(), {});
    }
    ~Editor()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process_.processId()), SIGCONT);
        process_.terminate();
        if (!process_.waitForFinished(15000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess &process() { return process_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Its output so far.
    const QByteArray &output()
    {
        output_ += process_.readAll();
        return output_;
    }
    int count(const QByteArray &line) { return int(output().count(line)); }

private:
    QProcess process_;
    QByteArray output_;
};

bool ready()
{
    return waitFor([] {
        const Value state = editorState();
        return state["windowVisible"].boolValue() && !state["busy"].boolValue();
    }, 30000);
}

// The test stands in for the desktop application, so the editor neither starts it nor outlives it.
class EditorStoreSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::start())
            GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(SingleInstance::claim(kDesktopBus, [] {}, {}));
    }
    void TearDown() override { QDBusConnection::sessionBus().unregisterService(kDesktopBus); }
};

TEST_F(EditorStoreSafety, AChangeOnAFullDiskIsToldOnceAndSavedWhenSpaceReturns)
{
    TempHome home;
    SmallDisk disk(Paths::supportFolder(), 4096);
    SKIP_UNLESS_MOUNTED(disk);
    Editor editor;
    ASSERT_TRUE(ready()) << editor.output().constData();

    disk.fill();
    const QByteArray caption = "Written once there is room";
    const std::string changes = PropertyList::toXml(Value::dictionary({{"caption", Value(caption.toStdString())}}));
    const QDBusMessage updated = editorprobe::testCall(
        "UpdatePhoto", {qlonglong(editorState()["layers"]["1"].at(0).intValue()), QByteArray::fromStdString(changes)}, 5000);
    ASSERT_TRUE(updated.arguments().value(0).toBool());
    // Several passes of the save timer, and the user told once.
    ASSERT_TRUE(waitFor([&] { return editor.count("Changes could not be saved in") > 0; }, 10000)) << editor.output().constData();
    QThread::msleep(5000);
    EXPECT_EQ(editor.count("Changes could not be saved in"), 1) << editor.output().constData();
    EXPECT_FALSE(storedListsContain(caption));

    disk.release();
    EXPECT_TRUE(waitFor([&] { return storedListsContain(caption); }, 15000));
    editor.process().terminate();
    ASSERT_TRUE(waitFor([&] { return !editor.running(); }, 15000));
    EXPECT_EQ(editor.process().exitCode(), 0);
}

// A document of `photos` photos sharing one small picture, in the home.
std::string makeBackup(int photos)
{
    const std::string folder = Paths::supportFolder() + "/../Trip.photoset";
    FileUtils::makeDirectories(folder);
    ValueArray records;
    for (int i = 0; i < photos; ++i) {
        const std::string base = "Image-" + std::to_string(i);
        records.push_back(Value::dictionary({{"photosource", Value(base)}, {"x", Value(0.5)}, {"y", Value(0.5)}}));
        FileUtils::writeFileAtomically(folder + "/" + base + "-600.jpg", testimages::plainImageBytes(Qt::red, 60, 40));
    }
    FileUtils::writeFileAtomically(folder + "/info.data",
                                   PropertyList::toXml(Value::dictionary({{"name", Value("Trip")}, {"photos", Value(records)}})));
    return folder;
}

TEST_F(EditorStoreSafety, ABackupOpensWhileTheEditorAnswersAndASigtermLeavesNoHalfSet)
{
    TempHome home;
    Editor editor;
    ASSERT_TRUE(ready()) << editor.output().constData();
    const std::string backup = makeBackup(3000);
    ASSERT_EQ(setFolders(), 1);

    // Not into a store that cannot be written.
    {
        ReadOnlyFolder readOnly(Paths::supportFolder());
        if (readOnly.ok()) {
            const QDBusMessage opened = editorprobe::testCall("OpenBackup", {QString::fromStdString(backup)}, 30000);
            EXPECT_FALSE(opened.arguments().value(0).toBool());
            EXPECT_TRUE(waitFor([&] { return editor.count("cannot be written: Read-only file system") > 0; }, 5000))
                << editor.output().constData();
        }
    }
    EXPECT_EQ(setFolders(), 1);

    // A large document: the editor keeps answering (and drawing) while it is read.
    QDBusMessage open = QDBusMessage::createMethodCall("org.vistrel.Vistrel", "/org/vistrel/Vistrel/Test",
                                                       "org.vistrel.Vistrel.Test", "OpenBackup");
    open << QString::fromStdString(backup);
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(open, 120000);
    ASSERT_TRUE(waitFor([] { return setFolders() == 2; }, 10000));
    QElapsedTimer answer;
    answer.start();
    EXPECT_FALSE(editorState().isNull());
    EXPECT_LT(answer.elapsed(), 1500);
    EXPECT_FALSE(pending.isFinished()) << "the document was read before it could be watched";

    // The session ends while the set is being restored: the editor ends at once, the set goes.
    QElapsedTimer quit;
    quit.start();
    editor.process().terminate();
    ASSERT_TRUE(waitFor([&] { return !editor.running(); }, 15000));
    EXPECT_LT(quit.elapsed(), 5000);
    EXPECT_EQ(editor.process().exitCode(), 0);
    EXPECT_EQ(setFolders(), 1) << editor.output().constData();
    PhotoSet::resetCachingForTesting();
    EXPECT_EQ(PhotoSet::photoSetIds().size(), 1u);
    PhotoSet::resetCachingForTesting();
}

TEST_F(EditorStoreSafety, TwoStartsRacingRunOneEditorAndAStuckEditorIsHandedOverTo)
{
    TempHome home;
    Editor first, second;
    ASSERT_TRUE(waitFor([&] { return !first.running() || !second.running(); }, 30000));
    Editor &running = first.running() ? first : second;
    Editor &ended = first.running() ? second : first;
    EXPECT_EQ(ended.process().exitCode(), 0);
    EXPECT_EQ(ended.count("runs already on this store"), 1) << ended.output().constData();
    ASSERT_TRUE(ready()) << running.output().constData();
    EXPECT_EQ(running.count("Found photoset differences on disk"), 0);

    // The running editor does not answer for a while (stopped): a new start does not wait for it
    // to run an editor of its own, it leaves the request with it and ends.
    ::kill(pid_t(running.process().processId()), SIGSTOP);
    Editor third;
    ASSERT_TRUE(waitFor([&] { return !third.running(); }, 30000));
    ::kill(pid_t(running.process().processId()), SIGCONT);
    EXPECT_EQ(third.process().exitCode(), 0);
    EXPECT_EQ(third.count("and is busy: it reopens when it is free"), 1) << third.output().constData();
    EXPECT_TRUE(running.running());
    EXPECT_TRUE(ready());
}

} // namespace
