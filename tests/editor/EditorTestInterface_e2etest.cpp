// The built editor over a fixture home answers the photo sources through its test interface: the
// sources that discovery finds, in order with their ids, parents, depths and photo counts, and the
// photos of one source with their image paths and captions; a chooser pick adds a photo.
#include "platform/foundation/PropertyList.h"
#include "platform/ui/SingleInstance.h"
#include "support/EditorProgramProbe.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QThread>

using namespace vistrel;

namespace {

// A test-interface call; null while the editor does not answer.
Value call(const char *method, const QVariantList &arguments = {})
{
    const QDBusMessage reply = editorprobe::testCall(method, arguments, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Value();
    const QByteArray xml = reply.arguments().first().toByteArray();
    return PropertyList::parse(std::string_view(xml.constData(), size_t(xml.size()))).value_or(Value());
}

void writePhoto(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(path, "JPG")) << path.toStdString();
}

} // namespace

TEST(EditorTestInterface, PhotoSourcesOfAFixtureHome)
{
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;
    // The test holds the desktop application's name, so the editor's quit reopens the test instead of
    // starting the real desktop application (which would outlive the test).
    ASSERT_TRUE(SingleInstance::claim("org.vistrel.Vistrel.desktop", [] {}, {}));
    const std::string pictures = home.str() + "/Pictures";
    writePhoto(QString::fromStdString(pictures + "/top.jpg"));
    writePhoto(QString::fromStdString(pictures + "/Trips/Rome/IMG_0001.JPG"));
    const std::string library = pictures + "/iPhoto Library";
    const std::string image = library + "/Masters/beach.jpg";
    writePhoto(QString::fromStdString(image));
    ASSERT_TRUE(PropertyList::writeFile(
        library + "/AlbumData.xml",
        Value::dictionary(
            {{"Master Image List",
              Value::dictionary({{"7", Value::dictionary({{"ImagePath", image}, {"Caption", "At the beach"}})},
                                 {"8", Value::dictionary({{"ImagePath", library + "/gone.jpg"}})}})},
             {"List of Albums",
              Value::array({Value::dictionary({{"AlbumId", 1}, {"Master", true}, {"KeyList", Value::array({"7", "8"})}}),
                            Value::dictionary({{"AlbumId", 12},
                                               {"AlbumName", "Summer"},
                                               {"Album Type", "Regular"},
                                               {"KeyList", Value::array({"8", "7"})}})})}})));

    QProcess editor;
    editor.setProcessEnvironment(editorprobe::environment());
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(editorprobe::program(), {});
    ASSERT_TRUE(editor.waitForStarted(5000));

    Value sources;
    const QDeadlineTimer deadline(20000);
    while (!(sources = call("PhotoSources", {false, true})).isArray() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    ASSERT_TRUE(sources.isArray()) << "the editor did not answer";

    struct Row {
        const char *name;
        const char *displayName;
        int type, albumId, parentId, depth, photoCount;
    };
    const std::string trips = pictures + "/Trips", rome = trips + "/Rome";
    const Row expected[] = {{"All Collections", "All Collections", 9, -6, 0, 0, 0},
                            {"Pictures", "Pictures", 10, -3, 0, 0, 1},
                            {trips.c_str(), "Trips", 60, -1000, -3, 1, 0},
                            {rome.c_str(), "Rome", 60, -1001, -1000, 2, 1},
                            {"iPhoto library", "iPhoto library", 30, 1, 0, 0, 2},
                            {"Albums", "Albums", 40, -8, 1, 1, 0},
                            {"Summer", "Summer", 32, 12, -8, 2, 2}};
    ASSERT_EQ(sources.size(), std::size(expected)) << sources.debugDescription();
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Value &s = sources.at(i);
        const Row &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s["name"], Value(e.name));
        EXPECT_EQ(s["displayName"], Value(e.displayName));
        for (const auto &[key, number] : {std::pair{"type", e.type}, {"albumId", e.albumId}, {"parentId", e.parentId},
                                          {"depth", e.depth}, {"photoCount", e.photoCount}}) {
            EXPECT_TRUE(s[key].isInteger()) << key;
            EXPECT_EQ(s[key], Value(number)) << key;
        }
    }

    // The album's photos in its order: the missing file has no image.
    EXPECT_EQ(call("PhotoSourcePhotos", {12}),
              Value::array({Value::dictionary(), Value::dictionary({{"image", image}, {"caption", "At the beach"}})}));
    EXPECT_EQ(call("PhotoSourcePhotos", {-1001}),
              Value::array({Value::dictionary({{"image", rome + "/IMG_0001.JPG"}, {"caption", "IMG_0001"}})}));
    EXPECT_EQ(call("PhotoSourcePhotos", {4242}), Value::array());

    // A pick acts as a double-click after the toolbar's add command, and says so only when it added
    // a photo: the new photo arrives selected.
    const auto picked = [](int albumId, int index) {
        const QDBusMessage reply = editorprobe::testCall("ChooserPick", {albumId, index}, 20000);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    };
    // As the toolbar's add command, it waits for the editor to be idle.
    const QDeadlineTimer idle(20000);
    while (call("State")["busy"].boolValue() && !idle.hasExpired())
        QThread::msleep(50);
    EXPECT_FALSE(call("State").contains("selectedPhotoId"));
    EXPECT_FALSE(picked(-1001, 5)) << "no such photo";
    EXPECT_TRUE(picked(-1001, 0));
    const QDeadlineTimer added(20000);
    while (!call("State").contains("selectedPhotoId") && !added.hasExpired())
        QThread::msleep(50);
    EXPECT_TRUE(call("State").contains("selectedPhotoId"));

    editor.terminate();
    EXPECT_TRUE(editor.waitForFinished(15000));
}
