// "Vistrel Reridev" run as a real process against videotestsrc pipelines given through
// VISTREL_CAMERA_PIPELINE: the sixth frame, the sizes, the time-out, no camera, missing arguments.
#include "CameraPipeline.h"
#include "support/ToolTestSupport.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tooltest;
using namespace std::chrono_literals;

namespace {

// SMPTE colour bars at 640 x 480: white at the left, blue at the right of the upper part.
std::string camera(int frames)
{
    return "videotestsrc pattern=smpte num-buffers=" + std::to_string(frames) + " ! video/x-raw,width=640,height=480";
}
// A camera that keeps delivering, as a real one does: the tool's sink drops frames it has no room
// for while it is busy, so a fixed count of frames may not bring a sixth to a loaded machine.
std::string liveCamera()
{
    return "videotestsrc pattern=smpte is-live=true ! video/x-raw,width=640,height=480,framerate=30/1";
}
// A description that opens no camera: the tool finds none.
const char *const kNoCamera = "videotestsrc ! identity name=sink";

class ReridevTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!cameratest::pluginsPresent({"videotestsrc", "videoconvert", "appsink"}))
            GTEST_SKIP() << "the GStreamer base plugins (videotestsrc, videoconvert, appsink) are missing";
    }
    QTemporaryDir dir;
    std::string path(const std::string &name) const { return dir.path().toStdString() + "/" + name; }
    std::map<std::string, std::string> pipeline(const std::string &description) const
    {
        return {{"VISTREL_CAMERA_PIPELINE", description}};
    }
    // For the tests of what is written: the tool's 5 s time-out, counted from its start, is not
    // what they check, and a loaded machine can take longer to start the tool and its camera.
    std::map<std::string, std::string> patientPipeline(const std::string &description) const
    {
        return {{"VISTREL_CAMERA_PIPELINE", description}, {"VISTREL_TEST_RERIDEV_TIME_OUT", "3600"}};
    }
};

// The sixth frame is written, fitted into 8192 x 240 and 8192 x 720 (enlarged), as the camera
// delivers it; the name is exactly the bytes passed; a second argument is ignored.
TEST_F(ReridevTest, WritesTheSixthFrameInBothSizes)
{
    const std::string base = path("Schnappschuss \xc3\xa4\xc3\xb6 \xe5\x86\x99\xe7\x9c\x9f");
    const RunResult r = run(reridevTool(), {base, "ignored"}, patientPipeline(liveCamera()));
    EXPECT_TRUE(r.exited && r.status == 0) << r.stderrText;
    for (const auto &[suffix, size] : {std::pair{"-200.jpg", QSize(320, 240)}, std::pair{"-600.jpg", QSize(960, 720)}}) {
        SCOPED_TRACE(suffix);
        const QImage copy = decodeComplete(base + suffix);
        ASSERT_EQ(copy.size(), size);
        EXPECT_EQ(jpegQuality(base + suffix), 85);
        // Not mirrored: the white bar on the left, the blue one on the right.
        EXPECT_TRUE(near(copy.pixel(copy.width() / 28, copy.height() / 3), qRgb(255, 255, 255)));
        EXPECT_TRUE(near(copy.pixel(copy.width() * 27 / 28, copy.height() / 3), qRgb(0, 0, 255)));
    }
    EXPECT_EQ(listFolder(dir.path().toStdString()).size(), 2u);
}

// A camera that stops after five frames: 5 s after the start the tool times out, writing nothing.
TEST_F(ReridevTest, FiveFramesOnlyTimeOut)
{
    const std::string base = path("Image");
    const RunResult r = run(reridevTool(), {base}, pipeline(camera(5)), std::nullopt, 30s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.stderrText.find("Vistrel Reridev: Vistrel Reridev, timed-out\n"), std::string::npos) << r.stderrText;
    EXPECT_GE(r.elapsed, 5s);
    EXPECT_TRUE(listFolder(dir.path().toStdString()).empty());
}

// Without a camera no frame can come: the tool ends at once with 1, writing nothing, instead of
// waiting out its time-out (which would end it with 255 and its own log line).
TEST_F(ReridevTest, WithoutCameraEndsAtOnceWithOne)
{
    const struct {
        const char *name;
        std::string pipeline; // empty: the setting unset, the first V4L2 device
    } cases[] = {
        {"a pipeline that opens no camera", kNoCamera},
        {"no setting and no video device", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> devices = listFolder("/dev");
        if (c.pipeline.empty() && std::any_of(devices.begin(), devices.end(),
                                              [](const std::string &name) { return name.rfind("video", 0) == 0; }))
            continue; // this machine has a video device
        const RunResult r = run(reridevTool(), {path("Image")}, pipeline(c.pipeline), std::nullopt, 30s);
        EXPECT_TRUE(r.exited) << r.stderrText;
        EXPECT_EQ(r.status, 1) << r.stderrText;
        EXPECT_NE(r.stderrText.find("Vistrel Reridev: no camera\n"), std::string::npos) << r.stderrText;
        EXPECT_EQ(r.stderrText.find("Vistrel Reridev: Vistrel Reridev"), std::string::npos) << r.stderrText;
        EXPECT_EQ(r.stderrText.find("timed-out"), std::string::npos) << r.stderrText;
        EXPECT_TRUE(listFolder(dir.path().toStdString()).empty());
    }
}

TEST_F(ReridevTest, MissingArgumentEndsWithMinusOne)
{
    const RunResult r = run(reridevTool(), {}, pipeline(camera(6)));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.stderrText, "Vistrel Reridev: Expecting 1 parameter\n");
}

TEST_F(ReridevTest, FailedWriteEndsWithFailure)
{
    const RunResult r = run(reridevTool(), {path("no such folder/Image")}, patientPipeline(liveCamera()));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderrText.find("problems creating image destination"), std::string::npos) << r.stderrText;

    // "-200.jpg" can be written, "-600.jpg" cannot (a folder is in its place): no half pair.
    ASSERT_EQ(::mkdir(path("Image-600.jpg").c_str(), 0755), 0);
    const RunResult half = run(reridevTool(), {path("Image")}, patientPipeline(liveCamera()));
    EXPECT_TRUE(half.exited);
    EXPECT_EQ(half.status, 1);
    EXPECT_EQ(listFolder(dir.path().toStdString()), std::vector<std::string>{"Image-600.jpg"});
}

} // namespace
