// Capture runs against videotestsrc pipelines given through VISTREL_CAMERA_PIPELINE; the tests skip
// when the GStreamer plugins they need are missing.
#include "CameraPipeline.h"
#include "platform/camera/KyCoreSequenceGrabber.h"
#include "platform/base/Log.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace vistrel;
using cameratest::PipelineSetting;
using cameratest::pluginsPresent;
using namespace std::chrono_literals;

namespace {

// Long enough for any loaded machine; a passing test never waits for it.
constexpr auto generous = 60s;

// Records what each callback saw. `onFrame` runs inside the callback with the frame's number
// (1 for the first). After `close()` every callback, or the end of one in progress, counts as late.
class Recorder : public KySequenceGrabberDelegate {
public:
    struct Seen {
        int width, height, bytesPerRow;
        qsizetype size;
        std::array<unsigned char, 4> firstBytes;
        QRgb firstPixel;
        QImage::Format imageFormat;
        std::optional<std::chrono::nanoseconds> timestamp;
        std::thread::id thread;
        std::string threadName;
    };

    std::function<void(KyCoreSequenceGrabber &, int)> onFrame;

    void sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &grabber, const CameraFrame &frame) override
    {
        char threadName[32] = {};
        pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        const QImage image = frame.image();
        const auto *bytes = reinterpret_cast<const unsigned char *>(frame.bytes().constData());
        int number;
        {
            std::lock_guard lock(mutex);
            if (closed)
                ++lateCalls;
            seen.push_back({frame.width(), frame.height(), frame.bytesPerRow(), frame.bytes().size(),
                            {bytes[0], bytes[1], bytes[2], bytes[3]}, image.pixel(0, 0), image.format(),
                            frame.timestamp(), std::this_thread::get_id(), threadName});
            number = int(seen.size());
        }
        if (onFrame)
            onFrame(grabber, number);
        {
            std::lock_guard lock(mutex);
            if (closed)
                ++lateCalls;
        }
        changed.notify_all();
    }

    bool waitForFrames(size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, generous, [&] { return seen.size() >= n; });
    }
    size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    std::vector<Seen> frames()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    void close()
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    int late()
    {
        std::lock_guard lock(mutex);
        return lateCalls;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;
    bool closed = false;
    int lateCalls = 0;
};

// A one-shot event another thread signals.
class Event {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, generous, [&] { return done; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// An endless 320 x 240 source.
constexpr const char *endlessSource = "videotestsrc ! video/x-raw,width=320,height=240 ! videoconvert ! "
                                      "video/x-raw,format=BGRA ! appsink name=sink";

class GrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pluginsPresent({"videotestsrc", "videoconvert", "appsink"}))
            GTEST_SKIP() << "the GStreamer base plugins (videotestsrc, videoconvert, appsink) are missing";
    }
};

int near(unsigned a, unsigned b)
{
    return std::abs(int(a) - int(b)) <= 4;
}

} // namespace

// Frames of the test source's colour (R 0x10, G 0x20, B 0x30) arrive as bytes B, G, R, A at the size
// the pipeline delivers, whether the description ends in its own appsink or gets one appended,
// all on one capture thread that is not the caller's.
TEST_F(GrabberTest, FramesArriveAsBgraAtTheSourceSizeOnOneCaptureThread)
{
    struct Case {
        const char *description;
        int width, height;
    } cases[] = {
        {"videotestsrc pattern=solid-color foreground-color=0xff102030 ! video/x-raw,width=320,height=240 ! "
         "videoconvert ! video/x-raw,format=BGRA ! appsink name=sink",
         320, 240},
        {"videotestsrc pattern=solid-color foreground-color=0xff102030 ! video/x-raw,format=I420,width=162,height=90",
         162, 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        PipelineSetting setting(c.description);
        EXPECT_TRUE(KyCoreSequenceGrabber::canGrab());
        Recorder recorder;
        KyCoreSequenceGrabber grabber(640);
        ASSERT_TRUE(grabber.startWithDelegateAndWindow(&recorder));
        ASSERT_TRUE(recorder.waitForFrames(5));
        grabber.stop();

        const auto frames = recorder.frames();
        std::optional<std::chrono::nanoseconds> previous;
        for (const auto &f : frames) {
            EXPECT_EQ(f.width, c.width);
            EXPECT_EQ(f.height, c.height);
            EXPECT_EQ(f.bytesPerRow, c.width * 4);
            EXPECT_EQ(f.size, qsizetype(c.width) * 4 * c.height);
            EXPECT_TRUE(near(f.firstBytes[0], 0x30) && near(f.firstBytes[1], 0x20) && near(f.firstBytes[2], 0x10) &&
                        f.firstBytes[3] == 0xff)
                << int(f.firstBytes[0]) << " " << int(f.firstBytes[1]) << " " << int(f.firstBytes[2]) << " "
                << int(f.firstBytes[3]);
            EXPECT_EQ(f.imageFormat, QImage::Format_ARGB32_Premultiplied);
            EXPECT_TRUE(near(qRed(f.firstPixel), 0x10) && near(qGreen(f.firstPixel), 0x20) &&
                        near(qBlue(f.firstPixel), 0x30) && qAlpha(f.firstPixel) == 0xff);
            EXPECT_EQ(f.thread, frames.front().thread);
            EXPECT_EQ(f.threadName, "VLReridevQueue");
            ASSERT_TRUE(f.timestamp.has_value());
            if (previous) {
                EXPECT_GT(*f.timestamp, *previous) << "frames out of order";
            }
            previous = f.timestamp;
        }
        EXPECT_NE(frames.front().thread, std::this_thread::get_id());
    }
}

// A stop from inside the callback returns at once, and no frame follows it: the next stop from
// outside waits until the capture thread has finished, so the count is final then.
TEST_F(GrabberTest, StopInsideTheCallbackReturnsAndEndsTheFrames)
{
    PipelineSetting setting(endlessSource);
    Recorder recorder;
    KyCoreSequenceGrabber grabber(640);
    Event stopped;
    recorder.onFrame = [&](KyCoreSequenceGrabber &g, int number) {
        if (number == 3) {
            EXPECT_EQ(&g, &grabber);
            g.stop();
            recorder.close();
            stopped.set();
        }
    };
    ASSERT_TRUE(grabber.startWithDelegateAndWindow(&recorder));
    ASSERT_TRUE(stopped.wait()) << "stop inside the callback did not return";
    grabber.stop();
    EXPECT_EQ(recorder.frameCount(), 3u);
    EXPECT_EQ(recorder.late(), 1) << "only the end of the stopping callback itself comes after close()";
}

// The owner may stop and destroy the grabber inside the callback; the capture thread then uses
// nothing of it. A second grabber running meanwhile gives a stray frame time to show up.
TEST_F(GrabberTest, GrabberDestroyedInsideTheCallbackAfterStop)
{
    PipelineSetting setting(endlessSource);
    Recorder recorder;
    auto grabber = std::make_unique<KyCoreSequenceGrabber>(640);
    Event destroyed;
    recorder.onFrame = [&](KyCoreSequenceGrabber &g, int number) {
        if (number == 3) {
            g.stop();
            grabber.reset();
            destroyed.set();
        }
    };
    ASSERT_TRUE(grabber->startWithDelegateAndWindow(&recorder));
    ASSERT_TRUE(destroyed.wait());

    Recorder witness;
    KyCoreSequenceGrabber other(640);
    ASSERT_TRUE(other.startWithDelegateAndWindow(&witness));
    ASSERT_TRUE(witness.waitForFrames(10));
    other.stop();
    EXPECT_EQ(recorder.frameCount(), 3u);
}

// Stops from another thread while frames flow (each callback lingers a little so that a stop often
// meets one in progress), then starts the same grabber again with a new receiver. Once stop has
// returned, the earlier receiver never hears of the grabber again.
TEST_F(GrabberTest, StopFromAnotherThreadWhileFramesFlowThenStartAgain)
{
    PipelineSetting setting(endlessSource);
    KyCoreSequenceGrabber grabber(640);
    std::vector<std::unique_ptr<Recorder>> rounds;
    std::vector<size_t> countsAtStop;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto recorder = std::make_unique<Recorder>();
        recorder->onFrame = [](KyCoreSequenceGrabber &, int) { std::this_thread::sleep_for(3ms); };
        ASSERT_TRUE(grabber.startWithDelegateAndWindow(recorder.get()));
        ASSERT_TRUE(recorder->waitForFrames(3));
        std::thread stopper([&] {
            grabber.stop();
            recorder->close();
        });
        stopper.join();
        countsAtStop.push_back(recorder->frameCount());
        rounds.push_back(std::move(recorder));
    }
    for (size_t i = 0; i < rounds.size(); ++i) {
        EXPECT_EQ(rounds[i]->late(), 0) << "round " << i;
        EXPECT_EQ(rounds[i]->frameCount(), countsAtStop[i]) << "round " << i;
    }
}

// A source that ends after three frames: the capture thread waits at the end of the stream, and
// stop still returns.
TEST_F(GrabberTest, StopAfterTheStreamEnded)
{
    PipelineSetting setting("videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! videoconvert ! "
                            "video/x-raw,format=BGRA ! appsink name=sink");
    Recorder recorder;
    KyCoreSequenceGrabber grabber(640);
    ASSERT_TRUE(grabber.startWithDelegateAndWindow(&recorder));
    ASSERT_TRUE(recorder.waitForFrames(3));
    grabber.stop();
    EXPECT_EQ(recorder.frameCount(), 3u);
}

// Pipelines that cannot capture: canGrab answers NO with one "cannot grab" line; start answers NO
// without a line and never calls the delegate; stop afterwards is harmless.
TEST_F(GrabberTest, CameraThatCannotBeOpenedIsReportedWithoutHanging)
{
    std::vector<std::string> descriptions = {
        "nosuchelement ! videoconvert ! appsink name=sink",
        "nosuchelement ! video/x-raw,width=320",
        "videotestsrc ! identity name=sink",
        "videotestsrc ! video/x-raw,format=I420 ! appsink name=sink caps=video/x-raw,format=I420",
        "filesrc location=/nonexistent/vistrel-camera ! appsink name=sink",
    };
    if (pluginsPresent({"v4l2src"}))
        descriptions.push_back("v4l2src device=/dev/video-vistrel-missing ! videoconvert ! appsink name=sink");
    for (const std::string &description : descriptions) {
        SCOPED_TRACE(description);
        PipelineSetting setting(description.c_str());
        LogCapture log;
        EXPECT_FALSE(KyCoreSequenceGrabber::canGrab());
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("cannot grab "), std::string::npos) << lines[0];

        log.clear();
        Recorder recorder;
        KyCoreSequenceGrabber grabber(640);
        EXPECT_FALSE(grabber.startWithDelegateAndWindow(&recorder));
        grabber.stop();
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(recorder.frameCount(), 0u);
    }
}

// Without the setting the default camera is the first V4L2 capture device; on a machine without
// any, canGrab answers NO with one line and start fails.
TEST_F(GrabberTest, NoVideoDeviceWithoutTheSetting)
{
    for (const auto &entry : std::filesystem::directory_iterator("/dev")) {
        if (entry.path().filename().string().rfind("video", 0) == 0)
            GTEST_SKIP() << "this machine has video devices";
    }
    PipelineSetting setting(nullptr);
    LogCapture log;
    EXPECT_FALSE(KyCoreSequenceGrabber::canGrab());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("cannot grab no video capture device"));
    KyCoreSequenceGrabber grabber(640);
    Recorder recorder;
    EXPECT_FALSE(grabber.startWithDelegateAndWindow(&recorder));
}
