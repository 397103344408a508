// Vistrel Reridev: takes one picture with the camera and stores it as a photo's image pair.
//
//   Vistrel Reridev <target base>
//
// Skips the camera's first five frames and writes the sixth as "<target base>-200.jpg" fitted into
// 8192 x 240 and "<target base>-600.jpg" fitted into 8192 x 720, JPEG at the export's default
// quality, both placed together or neither, then ends with status 0 (1 when a copy could not be
// written). Ends with -1 when the argument is missing, when capture cannot start, or 5 s after the
// start without a frame; with 1 at once when there is no usable camera at all, as no frame can
// come then. The argument is taken as the bytes passed.
#include "platform/camera/KyCoreSequenceGrabber.h"
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/image/JpegImages.h"
#include "toolbox/KyCoreUtils.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

using namespace vistrel;

namespace {

// Ends the process at once from any thread, without running destructors under the other threads.
[[noreturn]] void endProcess(int status)
{
    std::fflush(nullptr);
    ::_exit(status);
}

QImage copyPixels(const Image &frame, double width, double height)
{
    const Image fitted = KyCoreUtils::scaleImageToFitInRect(frame, Rect(0, 0, width, height));
    return renderForJpeg(KyCoreUtils::moveImageToOrigin(fitted), Context::shared());
}

// 5 s. Tests that check the copies rather than the time-out lengthen it through
// VISTREL_TEST_RERIDEV_TIME_OUT (whole seconds, 1 to 3600), so that a slow start on a loaded
// machine does not end them by it.
std::chrono::seconds timeOutLength()
{
    if (const char *text = std::getenv("VISTREL_TEST_RERIDEV_TIME_OUT")) {
        char *end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds >= 1 && seconds <= 3600)
            return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(5);
}

// The time-out: timeOutLength() after start() it ends the process with -1, unless the end was
// taken first (take()): then it never fires, so that it never cuts a write short, and nothing
// writes once it fired. Its thread is the time-out's own; whoever takes the end joins it before ending the process.
class TimeOut {
public:
    void start()
    {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "VLTimeOut");
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, timeOutLength(), [this] { return taken_; }))
                return;
            taken_ = true;
            lock.unlock();
            Log::write("Vistrel Reridev, timed-out");
            endProcess(-1);
        });
    }
    // Takes the end from the time-out and joins its thread; false when the time-out took it (the
    // process is ending: the caller does nothing more).
    bool take()
    {
        {
            std::lock_guard lock(mutex_);
            if (taken_)
                return false;
            taken_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;
    std::thread thread_;
};

// Never destroyed: the process ends by endProcess only.
TimeOut &timeOut()
{
    static auto *t = new TimeOut;
    return *t;
}

// Logs `why` and ends the process with `status` once the time-out's thread is joined; when the
// time-out took the end first, waits for it to end the process.
[[noreturn]] void endBeforeTimeOut(int status, const char *why)
{
    if (timeOut().take()) {
        if (why)
            Log::write(why);
        endProcess(status);
    }
    for (;;)
        ::pause();
}

class GrabberDelegate : public KySequenceGrabberDelegate {
public:
    static std::unique_ptr<GrabberDelegate> instanceWithTargetName(std::string targetName)
    {
        return std::make_unique<GrabberDelegate>(std::move(targetName));
    }
    explicit GrabberDelegate(std::string targetName) : m_targetName(std::move(targetName)) {}

    // On the grabber's capture thread, one frame at a time.
    void sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &grabber, const CameraFrame &frame) override
    {
        m_frame += 1;
        if (m_frame <= 5 || !timeOut().take())
            return;
        // The frame exactly as the camera delivers it: no mirroring, no clean-up.
        const Image image = Image::fromQImage(frame.image());
        const QImage small = copyPixels(image, 8192, 240);
        const QImage large = copyPixels(image, 8192, 720);
        // The pair is placed together or not at all.
        const bool written = !small.isNull() && !large.isNull() &&
                             writeJpegImages({{small, m_targetName + "-200.jpg"}, {large, m_targetName + "-600.jpg"}},
                                             kDefaultJpegQuality);
        grabber.stop();
        endProcess(written ? 0 : 1);
    }

private:
    int m_frame = 0; // touched only on the capture thread
    std::string m_targetName;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        Log::write("Expecting 1 parameter");
        return -1;
    }
    QCoreApplication app(argc, argv);
    const std::string targetName = argv[1];

    // Both live for the whole process, which always ends through endProcess or from outside.
    static std::unique_ptr<KyCoreSequenceGrabber> grabber;
    static std::unique_ptr<GrabberDelegate> delegate;
    // The time-out also bounds a camera that is slow to answer whether it can be opened.
    timeOut().start();
    // Without a usable camera no frame can come: nothing to wait for (why is logged by canGrab).
    if (!KyCoreSequenceGrabber::canGrab()) {
        endBeforeTimeOut(1, "no camera");
    }
    grabber = std::make_unique<KyCoreSequenceGrabber>(640);
    delegate = GrabberDelegate::instanceWithTargetName(targetName);
    if (!grabber->startWithDelegateAndWindow(delegate.get(), nullptr)) {
        grabber.reset();
        endBeforeTimeOut(-1, "Vistrel Reridev Can't grab");
    }
    // Frames arrive while the loop runs; the process ends from the frame callback or the time-out,
    // never by leaving the loop.
    app.exec();
    endBeforeTimeOut(-1, nullptr);
}
