#pragma once
// SplashInfo: the picture of the start-up splash and of the About window of both applications,
// the resource "SplashScreen.png" of the running program's bundle (scripts/make-resource-images
// draws it). The splash window shows it at half its size, so the picture is drawn at twice the
// window's size.
//
// Safe from any thread.
#include "platform/image/Image.h"

namespace vistrel {

class SplashInfo {
public:
    SplashInfo() = delete;

    static constexpr const char *kResourceName = "SplashScreen.png";

    // The resource read anew on every call; none (logged) when the bundle lacks it.
    static Image splashImage();
};

} // namespace vistrel
