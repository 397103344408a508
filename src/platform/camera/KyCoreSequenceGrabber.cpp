#include "platform/camera/KyCoreSequenceGrabber.h"

#include "platform/camera/CapturePipeline.h"
#include "platform/base/Log.h"
#include "platform/foundation/ProgramEnd.h"

#include <gst/video/video.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace vistrel {

namespace {

// One run of the camera, from a successful start until its capture thread has finished. Shared by
// the grabber and the capture thread, so it outlives a grabber destroyed right after `stop`.
//
//   stop from another thread:  planStop, stopRequested, pipeline to NULL (wakes the pulling
//                              capture thread), then wait for `finished`
//   stop inside the callback:  planStop, stopRequested, return; the capture thread leaves its
//                              loop after the callback and tears the pipeline down itself
struct Session {
    Session(KyCoreSequenceGrabber *g, KySequenceGrabberDelegate *del, std::unique_ptr<CapturePipeline> c)
        : grabber(g), delegate(del), capture(std::move(c))
    {
    }

    // Not owned. Used only for a frame that passed the planStop test: a stop from another thread
    // waits for that callback, and a stop from inside it sets planStop before the grabber can go.
    KyCoreSequenceGrabber *const grabber;
    KySequenceGrabberDelegate *const delegate; // not owned
    std::atomic<bool> planStop{false};

    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<CapturePipeline> capture; // released by the capture thread when it finishes
    bool stopRequested = false;
    bool finished = false;

    void requestStop()
    {
        planStop = true;
        {
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        changed.notify_all();
    }
};

// The session whose capture thread is the current thread, if any.
thread_local Session *currentCaptureSession = nullptr;

// The sample's pixels copied into a frame of its own (rows packed to width * 4 bytes), or a null
// frame when the sample is not BGRA video.
CameraFrame frameFromSample(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA)
        return CameraFrame();
    GstVideoFrame video;
    if (!gst_video_frame_map(&video, &info, buffer, GST_MAP_READ))
        return CameraFrame();

    const int width = GST_VIDEO_FRAME_WIDTH(&video);
    const int height = GST_VIDEO_FRAME_HEIGHT(&video);
    const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
    const auto *source = static_cast<const char *>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0));
    const qsizetype rowBytes = qsizetype(width) * 4;
    CameraFrame frame;
    if (width > 0 && height > 0 && sourceStride >= rowBytes) {
        QByteArray bytes(rowBytes * height, Qt::Uninitialized);
        char *target = bytes.data();
        if (sourceStride == rowBytes) {
            std::memcpy(target, source, size_t(rowBytes) * height);
        } else {
            for (int y = 0; y < height; ++y)
                std::memcpy(target + y * rowBytes, source + qsizetype(y) * sourceStride, size_t(rowBytes));
        }
        std::optional<std::chrono::nanoseconds> timestamp;
        if (GST_BUFFER_PTS_IS_VALID(buffer))
            timestamp = std::chrono::nanoseconds(GST_BUFFER_PTS(buffer));
        frame = CameraFrame(width, height, int(rowBytes), std::move(bytes), timestamp);
    }
    gst_video_frame_unmap(&video);
    return frame;
}

void runCapture(std::shared_ptr<Session> session)
{
    pthread_setname_np(pthread_self(), "VLReridevQueue");
    currentCaptureSession = session.get();
    GstAppSink *sink = session->capture->sink();

    for (;;) {
        {
            std::lock_guard lock(session->mutex);
            if (session->stopRequested)
                break;
        }
        // Blocks until a frame comes, the stream ends, or a stop sets the pipeline to NULL.
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample) {
            // Nothing more will come from this pipeline: wait for the stop.
            std::unique_lock lock(session->mutex);
            session->changed.wait(lock, [&] { return session->stopRequested; });
            break;
        }
        if (session->planStop) {
            gst_sample_unref(sample);
            continue;
        }
        // One copy out of the pipeline's buffer, which goes back to the pipeline at once.
        CameraFrame frame = frameFromSample(sample);
        gst_sample_unref(sample);
        if (!frame.isNull() && session->delegate)
            session->delegate->sequenceGrabberReceivedFrame(*session->grabber, frame);
    }

    currentCaptureSession = nullptr;
    std::unique_ptr<CapturePipeline> capture;
    {
        std::lock_guard lock(session->mutex);
        capture = std::move(session->capture);
        capture.reset(); // NULL state and release, off every streaming thread
        session->finished = true;
    }
    session->changed.notify_all();
}

} // namespace

struct KyCoreSequenceGrabber::Private {
    std::mutex mutex;
    std::shared_ptr<Session> session; // the latest run, until a stop from outside has seen it finish
    std::thread thread;               // its capture thread, joined by that stop
};

KyCoreSequenceGrabber::KyCoreSequenceGrabber(float) : d(std::make_unique<Private>()) {}

KyCoreSequenceGrabber::~KyCoreSequenceGrabber()
{
    stop();
    // Let go by its own capture thread (inside a frame's callback), which ends right after: the main
    // thread joins it.
    ProgramEnd::joinFromMain(std::move(d->thread));
}

bool KyCoreSequenceGrabber::startWithDelegateAndWindow(KySequenceGrabberDelegate *delegate, QWindow *)
{
    stop();

    std::string error;
    std::unique_ptr<CapturePipeline> capture = CapturePipeline::make(error);
    if (!capture || !capture->setState(GST_STATE_PLAYING, error))
        return false;
    capture->logRuntimeErrors();

    auto session = std::make_shared<Session>(this, delegate, std::move(capture));
    std::lock_guard lock(d->mutex);
    d->session = session;
    d->thread = std::thread(runCapture, session);
    return true;
}

void KyCoreSequenceGrabber::stop()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(d->mutex);
        session = d->session;
    }
    if (!session)
        return;
    session->requestStop();
    if (currentCaptureSession == session.get())
        return;

    std::unique_lock lock(session->mutex);
    if (session->capture)
        gst_element_set_state(session->capture->pipeline(), GST_STATE_NULL);
    session->changed.wait(lock, [&] { return session->finished; });
    lock.unlock();

    std::thread finished;
    {
        std::lock_guard grabberLock(d->mutex);
        if (d->session == session) {
            d->session.reset();
            finished = std::move(d->thread);
        }
    }
    if (finished.joinable())
        finished.join();
}

bool KyCoreSequenceGrabber::canGrab()
{
    std::string error;
    std::unique_ptr<CapturePipeline> capture = CapturePipeline::make(error);
    // PAUSED opens the source (a device, a file) without starting a live capture.
    if (capture && capture->setState(GST_STATE_PAUSED, error))
        return true;
    Log::logf("cannot grab %s", error.c_str());
    return false;
}

} // namespace vistrel
