#pragma once
// CorePhotoTemplate: the one picture that every template photo (the placeholder of a smart photo
// set) shows: the desktop picture filling a 250 x 250 square with the localised text
// "Template\nphoto..." (table "photoset") in embossed "Marker Felt" over it, turned by 15 degrees.
// The desktop picture is the desktop environment's picture file of the primary screen, the one the
// editor's canvas shows where no wallpaper setter publishes a picture (the root window's pixmap can
// only be read on the main thread, and photos are drawn on others); without one the square is
// the colour the canvas shows where it has no picture.
//
// Built on first use and kept for the life of the process; safe from any thread (the first
// caller builds it, others wait for it).
#include "platform/image/Image.h"

#include <optional>
#include <string>

namespace vistrel {

class CorePhotoTemplate {
public:
    CorePhotoTemplate() = delete;

    static Image templateImage();
    // How many times the picture was built (1 after the first use); for tests.
    static int buildCount();

    // The desktop picture file under the text; none when the desktop names none.
    static std::optional<std::string> backgroundFile();
};

} // namespace vistrel
