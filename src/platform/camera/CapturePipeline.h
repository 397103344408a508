#pragma once
// The GStreamer pipeline a grabber captures from, built from the setting VISTREL_CAMERA_PIPELINE:
// a gst-launch style description whose frames end in an appsink named "sink" (when it names none,
// " ! videoconvert ! appsink name=sink" is appended). Without the setting (unset or blank) the
// pipeline is "v4l2src ! videoconvert ! video/x-raw,format=BGRA ! appsink" on the first V4L2 capture
// device. Whatever the description, the appsink accepts 32-bit BGRA frames only and queues at most
// a few frames: an appsink the grabber adds drops the older frames when the receiver falls behind
// (a live camera never delivers stale frames); the description's own appsink keeps its "drop"
// setting (by default it holds the source back instead, so no frame is lost) and, unless it sets
// "max-buffers" itself, queues two frames.
//
// The description is the user's own setting, taken from the environment of their session, so it is
// parsed as it stands; the device path of the default pipeline is set as a property, never spliced
// into a description, and only as "/dev/video<digits>".
//
// Internal to the camera module. Thread safety: one object is used by one thread at a time, except
// that the pipeline's state may be changed from any thread (GStreamer serialises state changes).
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <memory>
#include <string>

namespace vistrel {

class CapturePipeline {
public:
    static constexpr const char *settingName = "VISTREL_CAMERA_PIPELINE";

    // Initialises GStreamer once per process; false with the reason in `error` when it cannot.
    static bool initialiseGStreamer(std::string &error);

    // The pipeline in the NULL state, or null with the reason in `error` (GStreamer unusable, no
    // capture device, a description that does not parse or has no usable appsink).
    static std::unique_ptr<CapturePipeline> make(std::string &error);

    // Sets the pipeline to NULL and releases it.
    ~CapturePipeline();
    CapturePipeline(const CapturePipeline &) = delete;
    CapturePipeline &operator=(const CapturePipeline &) = delete;

    GstElement *pipeline() const { return m_pipeline; }
    GstAppSink *sink() const { return m_sink; }

    // Changes the state; false when the change failed. The reason is the first error message the
    // failure left on the bus, else a generic text.
    bool setState(GstState state, std::string &error);

    // From now on errors the running pipeline reports are logged ("camera error: %s"), and no
    // message piles up on the bus. Errors already waiting there are logged first.
    void logRuntimeErrors();

private:
    CapturePipeline(GstElement *pipeline, GstAppSink *sink);
    GstElement *m_pipeline;
    GstAppSink *m_sink;
};

} // namespace vistrel
