#pragma once
// Receives the frames of a KyCoreSequenceGrabber.
#include "platform/camera/CameraFrame.h"

namespace vistrel {

class KyCoreSequenceGrabber;

class KySequenceGrabberDelegate {
public:
    virtual ~KySequenceGrabberDelegate() = default;

    // Called for every frame on the grabber's capture thread ("VLReridevQueue"), never on the main
    // thread: one call at a time, in arrival order, until the grabber is stopped. The frame owns its
    // pixels and may be kept or handed to another thread. From inside this call the receiver may
    // stop the grabber and then destroy it (it must not touch `grabber` after destroying it); no
    // further call follows. The default does nothing.
    virtual void sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &grabber, const CameraFrame &frame)
    {
        (void)grabber;
        (void)frame;
    }
};

} // namespace vistrel
