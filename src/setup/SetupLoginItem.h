#pragma once
// Makes the desktop application's login item match the user's start-at-login choice.
//
// The items are looked up by name: the current item "Vistrel.app", and the legacy items
// "Vistrel Editor.app" or, when that is absent, "Vistrel". An item exists when the current or a
// legacy item is found; it needs repair when a legacy item was found or the current item's path
// differs (ignoring case) from the desktop application's path.
//   wish on:  an item that needs repair is replaced by the desktop application's; a missing one
//             is added; a right one stays.
//   wish off: an existing item is removed.
// Runs on the caller's thread and waits for the login-item changes.
#include <string>

namespace vistrel {

class SetupLoginItem {
public:
    SetupLoginItem() = delete;

    static void apply(bool startAtLogin, const std::string &desktopApplicationPath);
};

} // namespace vistrel
