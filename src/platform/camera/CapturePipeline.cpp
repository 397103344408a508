#include "platform/camera/CapturePipeline.h"

#include "platform/camera/VideoCaptureDevice.h"
#include "platform/base/Log.h"

#include <cstdlib>
#include <mutex>

namespace vistrel {

namespace {

constexpr const char *defaultDescription =
    "v4l2src name=source ! videoconvert ! video/x-raw,format=BGRA ! appsink name=sink";
constexpr const char *appendedSink = " ! videoconvert ! appsink name=sink";
constexpr const char *frameCaps = "video/x-raw,format=BGRA";

std::string setting()
{
    const char *value = std::getenv(CapturePipeline::settingName);
    std::string s = value ? value : "";
    if (s.find_first_not_of(" \t\r\n") == std::string::npos)
        return std::string();
    return s;
}

// Parses a description into an element we hold a reference to, or null with the reason.
GstElement *parse(const std::string &description, std::string &error)
{
    GError *err = nullptr;
    GstElement *element = gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
    if (element)
        gst_object_ref_sink(element);
    if (err) {
        error = err->message;
        g_error_free(err);
        if (element)
            gst_object_unref(element);
        return nullptr;
    }
    if (!element)
        error = "the camera pipeline description is empty";
    return element;
}

// The element named "sink" of a parsed pipeline (new reference), or null.
GstElement *namedSink(GstElement *top)
{
    return GST_IS_PIPELINE(top) ? gst_bin_get_by_name(GST_BIN(top), "sink") : nullptr;
}

// Restricts the appsink to BGRA frames, keeping any narrower caps it was given.
bool requireBgra(GstAppSink *sink, std::string &error)
{
    GstCaps *bgra = gst_caps_from_string(frameCaps);
    if (GstCaps *given = gst_app_sink_get_caps(sink)) {
        GstCaps *both = gst_caps_intersect(given, bgra);
        gst_caps_unref(given);
        gst_caps_unref(bgra);
        bgra = both;
    }
    const bool usable = !gst_caps_is_empty(bgra);
    if (usable)
        gst_app_sink_set_caps(sink, bgra);
    else
        error = "the appsink named \"sink\" does not accept BGRA frames";
    gst_caps_unref(bgra);
    return usable;
}

// A sink of our own making keeps at most two frames and drops the older ones when the receiver is
// slow, so a live camera never queues up stale frames.
void dropLateFrames(GstAppSink *sink)
{
    gst_app_sink_set_max_buffers(sink, 2);
    gst_app_sink_set_drop(sink, true);
}

std::string firstBusError(GstElement *pipeline)
{
    std::string text;
    GstBus *bus = gst_element_get_bus(pipeline);
    if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError *err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        if (err) {
            text = err->message;
            g_error_free(err);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

void logIfError(GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return;
    GError *err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    Log::logf("camera error: %s", err ? err->message : "unknown");
    if (err)
        g_error_free(err);
}

// Runs on whichever thread posts the message (often a streaming thread): log, then drop.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer)
{
    logIfError(message);
    return GST_BUS_DROP;
}

} // namespace

bool CapturePipeline::initialiseGStreamer(std::string &error)
{
    static std::once_flag once;
    static bool ok = false;
    static std::string reason;
    std::call_once(once, [] {
        GError *err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err);
        if (!ok)
            reason = err ? err->message : "GStreamer cannot be initialised";
        if (err)
            g_error_free(err);
    });
    if (!ok)
        error = reason;
    return ok;
}

std::unique_ptr<CapturePipeline> CapturePipeline::make(std::string &error)
{
    if (!initialiseGStreamer(error))
        return nullptr;

    const std::string description = setting();
    GstElement *top = nullptr;
    GstElement *sink = nullptr;
    bool ownSink = false;
    if (description.empty()) {
        std::optional<std::string> device = VideoCaptureDevice::first();
        if (!device || !VideoCaptureDevice::isDevicePath(*device)) {
            error = "no video capture device";
            return nullptr;
        }
        top = parse(defaultDescription, error);
        if (!top)
            return nullptr;
        GstElement *source = gst_bin_get_by_name(GST_BIN(top), "source");
        g_object_set(source, "device", device->c_str(), nullptr);
        gst_object_unref(source);
        sink = namedSink(top);
        ownSink = true;
    } else {
        // A description without its own sink may end in caps ("... ! video/x-raw,width=320"), which
        // parse only with something after them: when the description as it stands fails or names
        // no sink, try it with the sink appended (unless it names one: a second "sink" cannot
        // parse); report the first failure when both fail.
        top = parse(description, error);
        if (top)
            sink = namedSink(top);
        if (!sink && (top || description.find("name=sink") == std::string::npos)) {
            if (top)
                gst_object_unref(top);
            std::string appendedError;
            top = parse(description + appendedSink, appendedError);
            if (!top) {
                if (error.empty())
                    error = appendedError;
                return nullptr;
            }
            error.clear();
            sink = namedSink(top);
            ownSink = true;
        }
        if (!top)
            return nullptr;
    }

    if (!sink || !GST_IS_APP_SINK(sink)) {
        error = "the camera pipeline has no appsink named \"sink\"";
        if (sink)
            gst_object_unref(sink);
        gst_object_unref(top);
        return nullptr;
    }
    std::unique_ptr<CapturePipeline> made(new CapturePipeline(top, GST_APP_SINK(sink)));
    if (ownSink)
        dropLateFrames(made->m_sink);
    else if (gst_app_sink_get_max_buffers(made->m_sink) == 0)
        gst_app_sink_set_max_buffers(made->m_sink, 2); // bounded; the description's drop setting stands
    if (!requireBgra(made->m_sink, error))
        return nullptr;
    return made;
}

CapturePipeline::CapturePipeline(GstElement *pipeline, GstAppSink *sink) : m_pipeline(pipeline), m_sink(sink) {}

CapturePipeline::~CapturePipeline()
{
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_sink);
    gst_object_unref(m_pipeline);
}

bool CapturePipeline::setState(GstState state, std::string &error)
{
    if (gst_element_set_state(m_pipeline, state) != GST_STATE_CHANGE_FAILURE)
        return true;
    error = firstBusError(m_pipeline);
    if (error.empty())
        error = std::string("the camera pipeline cannot change to ") + gst_element_state_get_name(state);
    return false;
}

void CapturePipeline::logRuntimeErrors()
{
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, nullptr, nullptr);
    while (GstMessage *message = gst_bus_pop(bus)) {
        logIfError(message);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

} // namespace vistrel
