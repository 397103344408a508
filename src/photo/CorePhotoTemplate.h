#pragma once
// CorePhotoTemplate: the one picture that every template photo (the placeholder of a smart photo
// set) shows: the system's stock desktop picture filling a 250 x 250 square with the localised
// text "Template\nphoto..." (table "photoset") in embossed "Marker Felt" over it, turned by 15
// degrees. Where the stock picture is missing (always on Linux, which has no such file), the
// failure picture takes its place.
//
// Built on first use and kept for the life of the process; safe from any thread (the first
// caller builds it, others wait for it).
#include "platform/image/Image.h"

#include <string>

namespace vistrel {

class CorePhotoTemplate {
public:
    CorePhotoTemplate() = delete;

    static Image templateImage();
    // How many times the picture was built (1 after the first use); for tests.
    static int buildCount();

    // The stock desktop picture the system release names (a file URL).
    static std::string backgroundUrl();
};

} // namespace vistrel
