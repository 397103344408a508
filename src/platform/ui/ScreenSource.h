#pragma once
// Where KyMultiMonitor gets the screens from: the real screens (QtScreenSource) in the programs,
// a fixed list (FixedScreenSource) in tests.
//
// Thread safety: implementations must allow both functions to be called from any thread.
#include "platform/ui/KyScreen.h"

#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // The current screens, the primary screen first.
    virtual std::vector<KyScreen> screens() const = 0;
    // The file-system path of the screen's desktop picture, or nullopt when there is none.
    virtual std::optional<std::string> desktopPicturePath(const KyScreen &screen) const = 0;
};

} // namespace vistrel
