#pragma once
// Captures frames from the camera and hands each one, as 32-bit BGRA pixels, to a delegate on one
// serial capture thread named "VLReridevQueue".
//
// The camera is a GStreamer pipeline given by the setting VISTREL_CAMERA_PIPELINE (see
// CapturePipeline.h); by default the first V4L2 capture device.
//
// Lifetime: the grabber may be destroyed at once after `stop`, also from inside the frame callback;
// the capture thread keeps what it still needs alive by itself. Destroying a grabber stops it.
//
// Thread safety: `stop` may be called from any thread, also from inside the delegate's callback;
// `canGrab` from any thread. `startWithDelegateAndWindow` is called by the grabber's owner, one call
// at a time.
#include "platform/camera/KySequenceGrabberDelegate.h"

#include <memory>

class QWindow;

namespace vistrel {

class KyCoreSequenceGrabber {
public:
    // An idle grabber. The width is not used: frames come at the size the camera delivers.
    explicit KyCoreSequenceGrabber(float width = 640);
    ~KyCoreSequenceGrabber();
    KyCoreSequenceGrabber(const KyCoreSequenceGrabber &) = delete;
    KyCoreSequenceGrabber &operator=(const KyCoreSequenceGrabber &) = delete;

    // Starts capture with `delegate` (not owned; it must outlive the capture, that is until `stop`
    // returns or, when stopped from inside the callback, until that callback returns). True when
    // the pipeline runs; false, without a log line, when the camera cannot be opened. A capture
    // still running is stopped first. The window is not used.
    bool startWithDelegateAndWindow(KySequenceGrabberDelegate *delegate, QWindow *window = nullptr);

    // Stops capture; frames arriving afterwards are dropped. Called from another thread it returns
    // once the capture thread has finished: no callback runs after it returns, and a callback in
    // progress completes first (so the caller must not hold anything that callback waits for).
    // Called from inside the callback it returns at once; no further callback follows, and the
    // pipeline is torn down on the capture thread after the callback returns. Does nothing on an
    // idle or stopped grabber.
    void stop();

    // True when the configured camera can be opened; otherwise logs "cannot grab <reason>" and
    // answers false.
    static bool canGrab();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
