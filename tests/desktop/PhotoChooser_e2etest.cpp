// Both programs on the X server and a private session bus, with a pictures folder in the home:
// the toolbar's add command opens the chooser; a click on the pictures folder in its outline and a
// double-click on a cell, both real X input, add that photo to the current set with its two copies,
// and the desktop shows it. The camera pane on a test pipeline takes a picture with a typed caption
// that becomes a photo the same way.
#include "library/PhotoSet.h"
#include "platform/foundation/FileUtils.h"
#include "platform/ui/KyMultiMonitor.h"
#include "support/BothPrograms.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <algorithm>

using namespace vistrel;
using namespace bothprograms;
using desktopstore::storedPhotos;

namespace {

const QColor kRed(220, 20, 20);
const QColor kGreen(20, 200, 20);

bool xdotool(const QStringList &args)
{
    return QProcess::execute("xdotool", args) == 0;
}

bool clickAt(const Value &point, int repeat = 1)
{
    return xdotool({"mousemove", "--sync", QString::number(point.at(0).intValue()), QString::number(point.at(1).intValue())}) &&
           xdotool({"click", "--repeat", QString::number(repeat), "--delay", "60", "1"});
}

Value chooserState() { return editorState()["chooser"]; }

// The middle of the outline row named `name`; null when there is none.
Value rowNamed(const std::string &name)
{
    for (const Value &row : chooserState()["screen"]["rows"].asArray()) {
        if (row["name"] == Value(name))
            return Value::array({row["x"], row["y"]});
    }
    return Value();
}

bool showsAt(const QImage &image, const QColor &colour, const Value &photo)
{
    if (image.isNull())
        return false;
    const int x = int(photo["x"].doubleValue() * image.width());
    const int y = int((1.0 - photo["y"].doubleValue()) * image.height());
    return near(image.pixelColor(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1)), colour);
}

class PhotoChooserEndToEnd : public ::testing::Test, protected BothPrograms {
protected:
    void SetUp() override
    {
        if (QProcess::execute("xdotool", {"version"}) != 0)
            GTEST_SKIP() << "no xdotool";
        qputenv("VISTREL_CAMERA_PIPELINE", "videotestsrc ! videoconvert ! appsink name=sink");
        ASSERT_NO_FATAL_FAILURE(startBothOver({{1, kRed, 0.25, 0.5, 0.15}}, true, [](const QImage &shown) {
            return near(shown.pixelColor(shown.width() / 4, shown.height() / 2), kRed);
        }));
        QImage green(900, 600, QImage::Format_RGB32);
        green.fill(kGreen);
        ASSERT_TRUE(QDir().mkpath(home_->path() + "/Pictures"));
        ASSERT_TRUE(green.save(home_->path() + "/Pictures/meadow.jpg", "JPG", 95));
    }
    void TearDown() override { qunsetenv("VISTREL_CAMERA_PIPELINE"); }

    // Opens the chooser through the toolbar's command and waits for its outline.
    void openChooser()
    {
        ASSERT_TRUE(editorSays("Perform", {QString("addPhoto:")}));
        ASSERT_TRUE(desktopprobe::waitFor([] {
            const Value c = chooserState();
            return c["open"].boolValue() && !c["loading"].boolValue() && c["screen"]["rows"].size() > 2;
        }, 15000)) << chooserState().debugDescription();
    }

    // Waits until the set holds a second photo, the one the chooser added, and gives it in `added`.
    bool waitForAddedPhoto(Value &added) const
    {
        return desktopprobe::waitFor([&] {
            const ValueArray photos = storedPhotos(setId_);
            if (photos.size() != 2)
                return false;
            added = photos[1];
            return true;
        }, 15000);
    }
};

} // namespace

TEST_F(PhotoChooserEndToEnd, APhotoDoubleClickedInThePicturesFolderLandsInTheSetAndOnTheDesktop)
{
    openChooser();
    const Value pictures = rowNamed("Pictures");
    ASSERT_FALSE(pictures.isNull());
    ASSERT_TRUE(clickAt(pictures));
    ASSERT_TRUE(desktopprobe::waitFor([] { return chooserState()["albumId"] == Value(-3); }, 5000));
    const Value grid = chooserState()["screen"]["grid"];
    const int half = int(grid["cell"].intValue() / 2);
    ASSERT_TRUE(clickAt(Value::array({Value(grid["x"].intValue() + half), Value(grid["y"].intValue() + half)}), 2));

    Value added;
    ASSERT_TRUE(waitForAddedPhoto(added)) << "no photo was added";
    EXPECT_EQ(added["caption"], Value("meadow"));
    const std::string base = added["photosource"].stringValue();
    EXPECT_TRUE(FileUtils::exists(base + "-200.jpg"));
    EXPECT_TRUE(FileUtils::exists(base + "-600.jpg"));
    EXPECT_FALSE(chooserState()["open"].boolValue()) << "the sheet closed with the pick";
    EXPECT_TRUE(desktopprobe::waitFor([&] { return showsAt(desktopShows(), kGreen, added); }, 12000, kSnapshotPoll))
        << "the desktop does not show the new photo";
}

TEST_F(PhotoChooserEndToEnd, TheCameraPaneTakesAPictureThatBecomesAPhotoWithItsCaption)
{
    openChooser();
    const Value camera = rowNamed("iSight Camera");
    if (camera.isNull())
        GTEST_SKIP() << "the test pipeline is not usable here";
    ASSERT_TRUE(clickAt(camera));
    const Value screen = chooserState()["screen"];
    // Let frames arrive, then type the caption and take the picture.
    QThread::msleep(1500);
    ASSERT_TRUE(clickAt(screen["cameraCaption"]));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Webcam"}));
    ASSERT_TRUE(clickAt(screen["cameraButton"]));
    ASSERT_TRUE(desktopprobe::waitFor([] { return chooserState()["canChoose"].boolValue(); }, 5000));
    ASSERT_TRUE(clickAt(screen["photoChooserAdd"]));

    Value added;
    ASSERT_TRUE(waitForAddedPhoto(added));
    EXPECT_EQ(added["caption"], Value("Webcam"));
    EXPECT_TRUE(FileUtils::exists(added["photosource"].stringValue() + "-600.jpg"));
}
