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
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

using namespace vistrel;

namespace {

// Held while the copies are written and by the time-out when it fires, so that the time-out never
// cuts a write short and a frame never starts writing after the time-out.
std::mutex g_endMutex;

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

// Sleeps 5 s from now, then ends the process with -1, unless the copies are being written.
void timeOutThread()
{
    pthread_setname_np(pthread_self(), "VLTimeOut");
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    g_endMutex.lock();
    Log::write("Vistrel Reridev, timed-out");
    endProcess(-1);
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
        if (m_frame <= 5)
            return;
        g_endMutex.lock();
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
    std::thread(timeOutThread).detach();
    // Without a usable camera no frame can come: nothing to wait for (why is logged by canGrab).
    if (!KyCoreSequenceGrabber::canGrab()) {
        const std::lock_guard<std::mutex> ending(g_endMutex);
        Log::write("no camera");
        endProcess(1);
    }
    grabber = std::make_unique<KyCoreSequenceGrabber>(640);
    delegate = GrabberDelegate::instanceWithTargetName(targetName);
    if (!grabber->startWithDelegateAndWindow(delegate.get(), nullptr)) {
        grabber.reset();
        Log::write("Vistrel Reridev Can't grab");
        endProcess(-1);
    }
    // Frames arrive while the loop runs; the process ends from the frame callback or the time-out,
    // never by leaving the loop.
    app.exec();
    endProcess(-1);
}
