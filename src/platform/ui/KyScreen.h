#pragma once
// One screen as the suite sees it: a stable display number and its frames in the global y-up
// screen space (origin at the lower left corner of the primary screen, in points).
#include "platform/foundation/Geometry.h"

#include <cstdint>
#include <string>

namespace vistrel {

struct KyScreen {
    // Stable across runs for the same monitor on the same connector; not a list position.
    std::uint32_t number = 0;
    // The whole screen.
    KyRect frame;
    // The screen without panels and docks.
    KyRect visibleFrame;
    // The platform's name of the screen (the connector), for finding it again; may be empty.
    std::string name;

    bool operator==(const KyScreen &) const = default;
};

} // namespace vistrel
