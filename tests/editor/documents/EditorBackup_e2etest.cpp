// The built editor saves a photo set as a backup document on one fixture home and opens it on
// another: the same set comes back (records and pictures). Crafted documents add nothing outside
// their new set and do not crash the editor; a folder without the archive adds no set.
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/SingleInstance.h"
#include "support/EditorProgramProbe.h"
#include "EncodedImages.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

using namespace vistrel;

namespace {

// Every bus request in this file goes through here with a 30000 ms limit, so a hung editor fails
// one step instead of stalling the whole test.
QDBusMessage call(const char *method, const QVariantList &arguments = {})
{
    return editorprobe::testCall(method, arguments, 30000);
}

// True only for a normal reply whose first argument converts to true; an error reply, a timeout,
// or a reply with no arguments (value(0) gives an invalid QVariant, which toBool turns into false)
// all count as false.
bool says(const char *method, const QVariantList &arguments)
{
    const QDBusMessage reply = call(method, arguments);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

// The editor over the present home, ended with the object.
class Editor {
public:
    // Starts the built program with the probe environment and forwards its output to the test's
    // own channels. It then polls State about every 50 ms while pumping events, for up to 20 s,
    // and stores one last check in ready_. Callers must assert ready() before sending any command.
    Editor()
    {
        process_.setProcessEnvironment(editorprobe::environment());
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(editorprobe::program(), {});
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && call("State").type() != QDBusMessage::ReplyMessage) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(50);
        }
        ready_ = call("State").type() == QDBusMessage::ReplyMessage;
    }
    // Terminate first so the editor can shut down on its own; kill only if it has not finished
    // within 15 s. Because the object is scoped, leaving the first home's block ends that editor
    // before the second home exists.
    ~Editor()
    {
        process_.terminate();
        if (!process_.waitForFinished(15000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }
    // Alive: it still answers on the bus (a crashed editor cannot).
    bool running() const { return call("State").type() == QDBusMessage::ReplyMessage; }

private:
    QProcess process_;
    bool ready_ = false;
};

// Plain-colour encoded pictures; the tests compare them byte for byte, so each photo gets its own
// colour.
ByteArray jpeg(QColor colour, int width, int height) { return testimages::plainImageBytes(colour, width, height); }

// A record with fixed y, size and rotation. The crafted records start from this shape and then
// overwrite single fields with wrong values.
Value recordOf(int id, const std::string &source, double x, const char *caption)
{
    return Value::dictionary({{"id", Value(id)},
                              {"photosource", Value(source)},
                              {"imported", Value(true)},
                              {"x", Value(x)},
                              {"y", Value(0.4)},
                              {"size", Value(0.3)},
                              {"rotation", Value(-7.5)},
                              {"caption", Value(caption)}});
}

// The current set's name, its records without "id" and "photosource", and each photo's picture.
struct SetContents {
    std::string name;
    ValueArray records;
    std::vector<ByteArray> pictures;
    // Left empty when the set has no background; the crafted set, whose background is the number
    // 42, is expected to have none.
    std::optional<std::string> background;
};

SetContents currentContents()
{
    // Caches are dropped before and after the read, so the editor process's writes are seen and no
    // cached set carries into the next read.
    PhotoSet::resetCachingForTesting();
    SetContents c;
    const auto set = PhotoSet::currentPhotoSet();
    // With no current set, the contents stay empty, and later name and size checks fail instead of
    // crashing.
    if (!set)
        return c;
    c.name = set->name();
    for (Value r : set->photosCopy()) {
        // The picture is read before photosource is removed below. An unreadable file becomes
        // empty bytes, so pictures stay index-aligned with records.
        c.pictures.push_back(FileUtils::readFile(r["photosource"].stringValue() + "-600.jpg").value_or(ByteArray()));
        // id and photosource may differ on another home, so only the remaining fields are
        // compared.
        r.remove("id");
        r.remove("photosource");
        c.records.push_back(r);
    }
    c.background = set->backgroundPhoto();
    PhotoSet::resetCachingForTesting();
    return c;
}

} // namespace

TEST(EditorBackup, ASetSavedOnOneHomeOpensAsTheSameSetOnAnother)
{
    // Each test needs its own session bus for the editor's interface; without a bus daemon the
    // test is skipped, not failed.
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    // The test holds the desktop application's name, so the editor's quit reopens the test instead of
    // starting the real desktop application (which would outlive the test).
    ASSERT_TRUE(SingleInstance::claim("org.vistrel.Vistrel.desktop", [] {}, {}));
    // The documents folder outlives both homes, so the backup saved on the first one is still
    // there on the second.
    QTemporaryDir documents;
    // The extension is upper case here; after the block, the test only checks that a folder exists
    // at this path.
    const std::string backup = documents.path().toStdString() + "/Trip.PHOTOSET";

    SetContents saved;
    {
        TempHome first;
        ASSERT_TRUE(StoreFiles::makeSupportFolder());
        auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Trip", KyMultiMonitor::displaySetString());
        const std::string folder = StoreFiles::photoSetFolder(set->photoSetId());
        const std::pair<const char *, QColor> photos[] = {{"Image-a", Qt::red}, {"Image-b", Qt::green}};
        double x = 0.3;
        int id = 500;
        for (const auto &[name, colour] : photos) {
            // The record's source is the path without the suffix; the picture lives at source +
            // "-600.jpg", matching the read in currentContents.
            ASSERT_TRUE(FileUtils::writeFileAtomically(folder + "/" + name + "-600.jpg", jpeg(colour, 60, 40)));
            set->photos().push_back(recordOf(id++, folder + "/" + name, x, name));
            x += 0.3;
        }
        // The background is stored as a path without the "-xxx.jpg" ending; after opening, the
        // test checks the same ending on the new path.
        ASSERT_TRUE(FileUtils::writeFileAtomically(folder + "/Image-bg-xxx.jpg", jpeg(Qt::blue, 300, 100)));
        set->setBackgroundPhoto(folder + "/Image-bg");
        // Pending changes are written and caches dropped so that the editor, a separate process,
        // finds the set and the current id on disk.
        PhotoSet::storePendingChanges();
        PhotoSet::setCurrentPhotoSetId(set->photoSetId());
        PhotoSet::resetCachingForTesting();
        // The reference copy is read from disk, the same way the opened set will be read later.
        saved = currentContents();
        ASSERT_EQ(saved.records.size(), 2u);

        // Started only after the set is stored, so it starts with this set as its current one.
        Editor editor;
        ASSERT_TRUE(editor.ready()) << "the editor did not answer";
        EXPECT_TRUE(says("SaveBackup", {QString::fromStdString(backup)}));
    }
    // Checked after the first home is gone, so the backup does not depend on that home.
    ASSERT_TRUE(FileUtils::isDirectory(backup));

    TempHome second;
    // A crafted document: names that climb out of the set's folder, wrong types, a picture that
    // declares a huge size, an entry that is a link to a file outside.
    const std::string crafted = documents.path().toStdString() + "/Crafted.photoset";
    ASSERT_TRUE(FileUtils::makeDirectories(crafted));
    // The name climbs far enough to leave any home; the checks on the second home below look for
    // where it could have landed.
    Value climbing = recordOf(1, "../../../../../escaped", 0.5, "climbing");
    Value wrongType = recordOf(2, "", 0.5, "wrong");
    wrongType.set("photosource", Value::array({Value("x")}));
    wrongType.set("size", Value("huge"));
    Value huge = recordOf(3, "Image-huge", 0.5, "huge");
    huge.set("size", Value(1e38));
    ASSERT_TRUE(PropertyList::writeFile(
        crafted + "/info.data",
        Value::dictionary({{"name", Value("Crafted")},
                           {"background", Value(42)},
                           {"smartSettings", Value("not a dictionary")},
                           {"photos", Value::array({climbing, wrongType, huge, Value(7)})}})));
    ASSERT_TRUE(FileUtils::writeFileAtomically(crafted + "/escaped-600.jpg", jpeg(Qt::yellow, 20, 20)));
    ByteArray bomb = jpeg(Qt::cyan, 8, 8);
    // The bound i + 8 < size keeps every write in range. In the baseline start-of-frame header
    // (marker 0xFF 0xC0), bytes 5–6 and 7–8 hold the height and width. Both become 0xFFF0 here, so
    // the file declares a huge size while holding only 8×8 pixels of data.
    for (size_t i = 0; i + 8 < bomb.size(); ++i)
        if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {
            bomb[i + 5] = bomb[i + 7] = 0xFF;
            bomb[i + 6] = bomb[i + 8] = 0xF0;
            break;
        }
    ASSERT_TRUE(FileUtils::writeFileAtomically(crafted + "/Image-huge-600.jpg", bomb));
    const std::string secret = documents.path().toStdString() + "/secret";
    ASSERT_TRUE(FileUtils::writeFileAtomically(secret, std::string("private")));
    // An entry that is a link to a file outside the document.
    ASSERT_EQ(::symlink(secret.c_str(), (crafted + "/Image-link-600.jpg").c_str()), 0);
    // A document folder with no info.data in it.
    const std::string empty = documents.path().toStdString() + "/Empty.photoset";
    ASSERT_TRUE(FileUtils::makeDirectories(empty));

    Editor editor;
    ASSERT_TRUE(editor.ready()) << "the editor did not answer";
    // Counted with the editor running, from disk, so it reflects the second home before any open.
    const size_t setsBefore = [] {
        PhotoSet::resetCachingForTesting();
        return PhotoSet::photoSetIds().size();
    }();
    // Neither an empty folder nor a plain file opens, and neither leaves a new set behind, as the
    // count check below confirms.
    EXPECT_FALSE(says("OpenBackup", {QString::fromStdString(empty)}));
    EXPECT_FALSE(says("OpenBackup", {QString::fromStdString(secret)}));
    PhotoSet::resetCachingForTesting();
    EXPECT_EQ(PhotoSet::photoSetIds().size(), setsBefore);

    EXPECT_TRUE(says("OpenBackup", {QString::fromStdString(crafted)}));
    // An editor that crashed on the crafted input no longer answers State.
    EXPECT_TRUE(editor.running());
    const SetContents craftedSet = currentContents();
    EXPECT_EQ(craftedSet.name, "Crafted");
    // The records without a usable source are left out; the one whose picture does not decode
    // keeps its place with the replacement square.
    EXPECT_EQ(craftedSet.records.size(), 2u);
    EXPECT_FALSE(craftedSet.background);
    // Places relative to the second home where the climbing name could have written its picture.
    for (const char *outside : {"/escaped-600.jpg", "/../escaped-600.jpg", "/../../escaped-600.jpg"})
        EXPECT_FALSE(FileUtils::exists(second.str() + outside)) << outside;

    // The real backup is opened after the crafted one, so the crafted document must not have
    // disturbed the editor.
    EXPECT_TRUE(says("OpenBackup", {QString::fromStdString(backup)}));
    const SetContents opened = currentContents();
    EXPECT_EQ(opened.name, saved.name);
    EXPECT_EQ(opened.records, saved.records);
    EXPECT_EQ(opened.pictures, saved.pictures);
    ASSERT_TRUE(opened.background);
    // The background resolves to a new path on this home, and its file came along under the same
    // ending.
    EXPECT_TRUE(FileUtils::exists(*opened.background + "-xxx.jpg"));
    EXPECT_TRUE(editor.running());
}

TEST(EditorBackup, ASmartSetIsSavedWithPicturesForItsTemplatesAndOpensOnAnotherHome)
{
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(SingleInstance::claim("org.vistrel.Vistrel.desktop", [] {}, {}));
    QTemporaryDir documents;
    const std::string backup = documents.path().toStdString() + "/Smart.photoset";
    {
        TempHome first;
        ASSERT_TRUE(StoreFiles::makeSupportFolder());
        // The smart set's source pictures live only under the first home; the second home can show
        // them only through the backup.
        const std::string pictures = first.str() + "/Pictures/Smart";
        ASSERT_TRUE(FileUtils::makeDirectories(pictures));
        ASSERT_TRUE(FileUtils::writeFileAtomically(pictures + "/red.jpg", jpeg(Qt::red, 90, 60)));
        ASSERT_TRUE(FileUtils::writeFileAtomically(pictures + "/green.jpg", jpeg(Qt::green, 90, 60)));
        auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Smart", KyMultiMonitor::displaySetString());
        set->setSmart(true);
        set->setSmartPaths(ValueArray{Value(pictures)});
        // Both records use the placeholder source "smart" instead of a picture path.
        set->photos().push_back(recordOf(600, "smart", 0.3, "smart"));
        set->photos().push_back(recordOf(601, "smart", 0.6, "smart"));
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        PhotoSet::setCurrentPhotoSetId(set->photoSetId());
        PhotoSet::resetCachingForTesting();

        Editor editor;
        ASSERT_TRUE(editor.ready()) << "the editor did not answer";
        EXPECT_TRUE(says("SaveBackup", {QString::fromStdString(backup)}));
    }
    ASSERT_TRUE(FileUtils::isDirectory(backup));

    TempHome second;
    Editor editor;
    ASSERT_TRUE(editor.ready()) << "the editor did not answer";
    EXPECT_TRUE(says("OpenBackup", {QString::fromStdString(backup)}));
    const SetContents opened = currentContents();
    EXPECT_EQ(opened.name, "Smart");
    ASSERT_EQ(opened.records.size(), 2u);
    // Each picture must decode. The centre pixel must be strongly red or green with little blue,
    // which shows it came from a source picture and is not a blank or replacement square.
    for (const ByteArray &picture : opened.pictures) {
        QImage image;
        ASSERT_TRUE(image.loadFromData(picture.data(), int(picture.size())));
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_TRUE(std::max(middle.red(), middle.green()) > 200 && middle.blue() < 60)
            << "the picture of a source, not a blank";
    }
    PhotoSet::resetCachingForTesting();
    // After opening, no record still has the placeholder as its source.
    for (const Value &record : PhotoSet::currentPhotoSet()->photosCopy())
        EXPECT_NE(record["photosource"], Value("smart"));
    PhotoSet::resetCachingForTesting();
}

// A second start given a backup (`Vistrel Editor PATH`, as the desktop entry starts it, here with a
// path relative to its working folder) hands the path to the running editor and ends; the running
// editor opens it as a new set, named apart from the set it was saved from.
TEST(EditorBackup, ABackupGivenToASecondStartOpensInTheRunningEditor)
{
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(SingleInstance::claim("org.vistrel.Vistrel.desktop", [] {}, {}));
    TempHome home;
    QTemporaryDir documents;
    ASSERT_TRUE(StoreFiles::makeSupportFolder());
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Holiday", KyMultiMonitor::displaySetString());
    const std::string folder = StoreFiles::photoSetFolder(set->photoSetId());
    ASSERT_TRUE(FileUtils::writeFileAtomically(folder + "/Image-a-600.jpg", jpeg(Qt::red, 60, 40)));
    set->photos().push_back(recordOf(700, folder + "/Image-a", 0.5, "sea"));
    PhotoSet::storePendingChanges();
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    PhotoSet::resetCachingForTesting();

    Editor editor;
    ASSERT_TRUE(editor.ready()) << "the editor did not answer";
    const std::string backup = documents.path().toStdString() + "/Holiday.photoset";
    ASSERT_TRUE(says("SaveBackup", {QString::fromStdString(backup)}));

    // The second start runs in the documents folder, so the bare relative name resolves there. It
    // must end normally with code 0 within 15 s.
    QProcess second;
    second.setProcessEnvironment(editorprobe::environment());
    second.setWorkingDirectory(documents.path());
    second.start(editorprobe::program(), {QStringLiteral("Holiday.photoset")});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    SetContents opened;
    const QDeadlineTimer deadline(20000);
    // The hand-off is asynchronous, so the test polls up to 20 s. "Holiday 2" is expected because
    // a set named "Holiday" already exists on this home.
    while (!deadline.hasExpired()) {
        opened = currentContents();
        if (opened.name == "Holiday 2")
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    // Collected only for the failure message, to show which sets did exist.
    std::string names;
    for (const std::string &id : PhotoSet::photoSetIds())
        if (const auto each = PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString()))
            names += "'" + each->name() + "' ";
    PhotoSet::resetCachingForTesting();
    EXPECT_EQ(opened.name, "Holiday 2") << "sets: " << names;
    ASSERT_EQ(opened.records.size(), 1u);
    EXPECT_EQ(opened.records[0]["caption"], Value("sea"));
    EXPECT_TRUE(editor.running());
    // Releases the name claimed at the start of this test from the session bus.
    QDBusConnection::sessionBus().unregisterService("org.vistrel.Vistrel.desktop");
}
