// The camera element on an offscreen surface, capturing from videotestsrc pipelines given through
// VISTREL_CAMERA_PIPELINE: frames reach its rendering the right way up, taking it off the surface
// ends capture from any thread without a late frame, and without a camera it shows opaque black.
// The capture tests skip when the GStreamer plugins they need are missing.
#include "CameraPipeline.h"
#include "platform/camera/KyCoreSequenceGrabber.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "toolbox/KyCoreVideoGrabberElement.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace vistrel;
using cameratest::PipelineSetting;
using cameratest::pluginsPresent;
using namespace vistrel::test;
using namespace std::chrono_literals;

namespace {

// Long enough for any loaded machine; a passing test never waits for it.
constexpr auto generous = 60s;

// Waits on the main thread, running its queue, until `done` holds; false only on a hang.
bool eventually(const std::function<bool()> &done)
{
    const auto limit = std::chrono::steady_clock::now() + generous;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        drainMain();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Draws the latest frame as it stands. Counts renders and frame callbacks, keeps the first frame
// the grabber delivered, and can run `onFrame` inside a callback (with the callback's number,
// 1 for the first). After close() any callback counts as late.
class FrameShower : public KyCoreVideoGrabberElement {
public:
    explicit FrameShower(std::shared_ptr<KyCoreSurface> s) : KyCoreVideoGrabberElement(std::move(s), 640) {}

    Image render() override
    {
        ++renders;
        return videoFrame();
    }

    void sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &grabber, const CameraFrame &frame) override
    {
        int number;
        {
            std::lock_guard lock(mutex);
            if (closed)
                ++late;
            if (first.isNull())
                first = frame;
            number = ++calls;
        }
        changed.notify_all();
        KyCoreVideoGrabberElement::sequenceGrabberReceivedFrame(grabber, frame);
        if (onFrame)
            onFrame(number);
    }

    // Waits on this thread without running the main queue, so the frames stay queued there.
    bool waitForCallbacks(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, generous, [&] { return calls >= n; });
    }
    int callbacks()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    void close()
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    int lateCallbacks()
    {
        std::lock_guard lock(mutex);
        return late;
    }
    CameraFrame firstFrame()
    {
        std::lock_guard lock(mutex);
        return first;
    }

    std::atomic<int> renders{0};
    std::function<void(int)> onFrame;

private:
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int late = 0;
    bool closed = false;
    CameraFrame first;
};

// Counts frames of an independent grabber: while it delivers ten, a stray frame of a stopped
// capture would have had ample time to arrive.
class Witness : public KySequenceGrabberDelegate {
public:
    void sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &, const CameraFrame &) override
    {
        {
            std::lock_guard lock(mutex);
            ++frames;
        }
        changed.notify_all();
    }
    bool waitForFrames(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, generous, [&] { return frames >= n; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
};

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2 && std::abs(a.alpha() - b.alpha()) <= 2;
}

std::string str(const QColor &c)
{
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
           std::to_string(c.alpha());
}

// The surface is the frame's size, so the frame covers it pixel for pixel.
constexpr int frameWidth = 160, frameHeight = 120;
constexpr const char *barsSource = "videotestsrc pattern=smpte ! video/x-raw,width=160,height=120 ! videoconvert ! "
                                   "video/x-raw,format=BGRA ! appsink name=sink";
constexpr const char *witnessSource = "videotestsrc ! video/x-raw,width=64,height=48 ! videoconvert ! "
                                      "video/x-raw,format=BGRA ! appsink name=sink";

class VideoGrabberElementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pluginsPresent({"videotestsrc", "videoconvert", "appsink"}))
            GTEST_SKIP() << "the GStreamer base plugins (videotestsrc, videoconvert, appsink) are missing";
        surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, frameWidth, frameHeight));
        presenter = std::make_unique<KyCoreOffscreenPresenter>(surface);
        element = std::make_shared<FrameShower>(surface);
        surface->addCoreElementOnLayer(element, 1);
    }
    void TearDown() override
    {
        if (!surface)
            return;
        presenter.reset();
        surface->prepareEnd();
        drainMain();
    }

    std::shared_ptr<KyCoreSurface> surface;
    std::unique_ptr<KyCoreOffscreenPresenter> presenter;
    std::shared_ptr<FrameShower> element;
};

// The black it shows before any frame: opaque, exactly the surface's bounds.
void expectInitialBlack(const KyCoreVideoGrabberElement &element, const KyCoreSurface &surface)
{
    const Image black = element.videoFrame();
    EXPECT_EQ(black.extent(), Rect(surface.surfaceBounds()));
    const QImage px = Context::shared().createQImage(black, black.extent(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(px.isNull());
    for (const auto &[x, y] : {std::pair{0, 0}, {px.width() - 1, px.height() - 1}, {px.width() / 2, px.height() / 2}})
        EXPECT_EQ(px.pixel(x, y), qRgba(0, 0, 0, 255)) << x << "," << y;
}

} // namespace

// Frames reach the draw pass: the surface redraws by itself and shows the delivered pattern the
// right way up (the frame's top row at the top of the view) once the frame has come through the
// main thread. A second start while capturing is refused and keeps the first grabber.
TEST_F(VideoGrabberElementTest, FramesReachTheRenderingOfTheSurface)
{
    PipelineSetting setting(barsSource);
    EXPECT_TRUE(KyCoreVideoGrabberElement::canGrab());
    ASSERT_TRUE(element->startCapture());
    EXPECT_TRUE(element->isCapturing());
    EXPECT_FALSE(element->startCapture());
    EXPECT_TRUE(element->isCapturing());

    // The frame's arrival on the main thread marks the element, and the presenter draws the surface
    // on the main loop's next turn: nobody here asks for a pass.
    ASSERT_TRUE(element->waitForCallbacks(1));
    ASSERT_TRUE(eventually([&] {
        const QImage shown = presenter->pixels();
        return !shown.isNull() && shown.pixel(2, 2) != qRgba(0, 0, 0, 255);
    }));
    element->endCapture();
    EXPECT_FALSE(element->isCapturing());
    drainMain();
    surface->display();

    const QImage frame = element->firstFrame().image();
    const QImage shown = presenter->pixels();
    ASSERT_EQ(shown.size(), QSize(frameWidth, frameHeight));
    ASSERT_EQ(frame.size(), QSize(frameWidth, frameHeight));
    // The bars' top and the strip below them differ, so a frame shown upside down fails here.
    // (The pattern's lower right corner is noise that changes from frame to frame: not sampled.)
    const QColor topLeft = frame.pixelColor(2, 2), bottomLeft = frame.pixelColor(2, frameHeight - 3);
    ASSERT_FALSE(near(topLeft, bottomLeft));
    for (const auto &[x, y] : {std::pair{2, 2}, {2, frameHeight - 3}, {frameWidth / 2, 10}, {frameWidth - 3, 2},
                               {frameWidth - 3, frameHeight * 7 / 10}})
        EXPECT_TRUE(near(shown.pixelColor(x, y), frame.pixelColor(x, y)))
            << x << "," << y << " shown " << str(shown.pixelColor(x, y)) << " delivered " << str(frame.pixelColor(x, y));

}

// Taking the element off its surface ends capture, whoever does it: the main thread, a worker
// thread, or the capture thread inside a frame callback (where the grabber stops and goes away
// while its callback still runs). No callback follows, and frames already queued for the main
// thread are dropped: the element keeps showing the black it started with.
TEST_F(VideoGrabberElementTest, TakenOffTheSurfaceEndsCaptureWithoutALateFrame)
{
    enum class Remover { MainThread, WorkerThread, CaptureCallback };
    for (Remover remover : {Remover::MainThread, Remover::WorkerThread, Remover::CaptureCallback}) {
        SCOPED_TRACE(int(remover));
        PipelineSetting setting(barsSource);
        auto e = std::make_shared<FrameShower>(surface);
        surface->addCoreElementOnLayer(e, 2);
        std::atomic<bool> removedInCallback{false};
        if (remover == Remover::CaptureCallback) {
            std::weak_ptr<FrameShower> weak = e;
            e->onFrame = [this, weak, &removedInCallback](int number) {
                if (number != 3)
                    return;
                if (auto self = weak.lock()) {
                    surface->removeCoreElement(self);
                    self->close();
                    removedInCallback.store(true);
                }
            };
        }
        ASSERT_TRUE(e->startCapture());
        ASSERT_TRUE(e->waitForCallbacks(3));

        switch (remover) {
        case Remover::MainThread:
            surface->removeCoreElement(e);
            e->close();
            break;
        case Remover::WorkerThread: {
            std::thread worker([&] {
                surface->removeCoreElement(e);
                e->close();
            });
            worker.join();
            break;
        }
        case Remover::CaptureCallback: {
            const auto limit = std::chrono::steady_clock::now() + generous;
            while (!removedInCallback.load() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(removedInCallback.load());
            break;
        }
        }
        EXPECT_FALSE(e->isCapturing());
        EXPECT_FALSE(surface->layerOfCoreElement(e.get()).has_value());
        const int calls = e->callbacks();

        PipelineSetting witnessSetting(witnessSource);
        Witness witness;
        KyCoreSequenceGrabber other(640);
        ASSERT_TRUE(other.startWithDelegateAndWindow(&witness));
        ASSERT_TRUE(witness.waitForFrames(10));
        other.stop();
        drainMain();

        EXPECT_EQ(e->callbacks(), calls);
        EXPECT_EQ(e->lateCallbacks(), 0);
        expectInitialBlack(*e, *surface);
    }
}

// Without a camera (a pipeline that cannot be built) the start fails but the element counts as
// capturing until the end, and the surface shows opaque black over all of it.
TEST_F(VideoGrabberElementTest, WithoutACameraItShowsOpaqueBlack)
{
    PipelineSetting setting("vistrelnosuchsource ! appsink name=sink");
    {
        LogCapture log;
        EXPECT_FALSE(KyCoreVideoGrabberElement::canGrab());
        EXPECT_TRUE(log.contains("cannot grab "));
    }
    LogCapture log;
    EXPECT_FALSE(element->startCapture());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(element->isCapturing());
    EXPECT_FALSE(element->startCapture()) << "the failed grabber is still held";

    surface->display();
    const QImage shown = presenter->pixels();
    ASSERT_EQ(shown.size(), QSize(frameWidth, frameHeight));
    for (const auto &[x, y] : {std::pair{0, 0}, {frameWidth - 1, frameHeight - 1}, {frameWidth / 2, frameHeight / 2}})
        EXPECT_EQ(shown.pixel(x, y), qRgba(0, 0, 0, 255)) << x << "," << y;
    expectInitialBlack(*element, *surface);

    element->endCapture();
    EXPECT_FALSE(element->isCapturing());
}

// The cached rendering: one render per new frame, kept even with caching switched off; a dropped
// cache renders again. Debug mode says how each call was answered.
TEST(VideoGrabberElement, RendersOncePerFrameAndLogsInDebugMode)
{
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 40, 30));
    auto element = std::make_shared<FrameShower>(surface);
    element->setDoCache(false);
    element->setDebugMode(true);
    const std::string name = element->description();

    LogCapture log;
    const Image first = element->renderElement();
    EXPECT_EQ(element->renderElement(), first);
    EXPECT_EQ(element->renders.load(), 1);
    EXPECT_EQ(first.extent(), Rect(0, 0, 40, 30));

    const Image frame = Image::constantColor(Color(1, 0, 0)).cropped(Rect(0, 0, 8, 6));
    element->replaceVideoFrame(frame);
    element->replaceVideoFrame(Image()); // ignored
    EXPECT_TRUE(element->requiresRendering());
    EXPECT_EQ(element->renderElement(), frame);
    EXPECT_EQ(element->renderElement(), frame);
    EXPECT_EQ(element->renders.load(), 2);
    EXPECT_FALSE(element->doCache());

    element->dropCaches();
    EXPECT_EQ(element->renderElement(), frame);
    EXPECT_EQ(element->renders.load(), 3);

    const std::vector<std::string> expected = {
        name + " requiresRendering", name + " had result", name + " cached",
        name + " requiresRendering", name + " had result", name + " cached",
        name + " no cache mismatch", name + " had result",
    };
    std::vector<std::string> seen;
    for (const std::string &line : log.lines())
        for (const std::string &want : expected)
            if (line.size() >= want.size() && line.compare(line.size() - want.size(), want.size(), want) == 0) {
                seen.push_back(want);
                break;
            }
    EXPECT_EQ(seen, expected);

    element->setDebugMode(false);
    log.clear();
    element->replaceVideoFrame(first);
    element->renderElement();
    EXPECT_TRUE(log.lines().empty());
    surface->prepareEnd();
}

// Misuse raises: the constructor without a width, and a subclass that does not draw.
TEST(VideoGrabberElement, MisuseRaises)
{
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 10, 10));
    try {
        auto e = std::make_shared<KyCoreVideoGrabberElement>(surface);
        ADD_FAILURE() << "constructed without a width";
    } catch (const KyCoreException &ex) {
        EXPECT_EQ(ex.name(), "Invalid constructor use initWithSurface:width:");
        EXPECT_EQ(ex.reason(), "Invalid constructor use initWithSurface:width:");
    }
    auto plain = std::make_shared<KyCoreVideoGrabberElement>(surface, 640);
    try {
        plain->renderElement();
        ADD_FAILURE() << "rendered without a render override";
    } catch (const KyCoreException &ex) {
        EXPECT_EQ(ex.name(), "CoreVideoElement not implemented correctly");
        EXPECT_EQ(ex.reason(), "-(CIImage*)render method not implemented, [self videoFrame] will be available "
                               "within to access video frames");
    }
    EXPECT_FALSE(plain->isCapturing());
}
