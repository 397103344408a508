#pragma once
// For tests that stand a GStreamer pipeline in for the camera: whether the plugins a description
// needs are installed, and VISTREL_CAMERA_PIPELINE set for one test. Header only: the including
// test links GStreamer already.
#include "ScopedEnvironment.h"

#include <gst/gst.h>

#include <initializer_list>

namespace cameratest {

// True when GStreamer starts and every named element factory is installed.
inline bool pluginsPresent(std::initializer_list<const char *> factories)
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return false;
    for (const char *name : factories) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (!factory)
            return false;
        gst_object_unref(factory);
    }
    return true;
}

// Sets VISTREL_CAMERA_PIPELINE for one test (unset for nullptr) and restores it afterwards.
class PipelineSetting {
public:
    explicit PipelineSetting(const char *description) : setting_("VISTREL_CAMERA_PIPELINE", description) {}

private:
    ScopedEnvironment setting_;
};

} // namespace cameratest
