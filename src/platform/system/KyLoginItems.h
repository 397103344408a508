#pragma once
// The program's login item: the XDG autostart file $XDG_CONFIG_HOME/autostart/vistrel.desktop
// (default ~/.config/autostart), whose Exec line starts the registered application at login.
// Class operations only, on the caller's thread.
//
// An item is known two ways, as the suite's start-up logic expects: by its path (the application
// bundle "…/Vistrel.app", or a plain executable) and by its name (the path's last component
// without ".app"). The bundle path is what the Exec line's program lies in: an Exec program
// "<X>.app/Contents/bin/<exe>" is the item "<X>.app". There is one autostart file, so adding an item
// replaces the one there; a file marked "Hidden=true" (disabled by the desktop) counts as no item.
// Failures leave the file as it was and are not reported to the caller.
#include <optional>
#include <string>

namespace vistrel {

class KyLoginItems {
public:
    KyLoginItems() = delete;

    // The item's full path when its last path component equals `name` exactly ("Vistrel.app").
    static std::optional<std::string> isLoginItem(const std::string &name);
    // Deletes the item named `name` ("Vistrel"; a trailing ".app" is cut off first).
    static void removeLoginItem(const std::string &name);
    // Registers the application bundle (or executable) at `path` to start at login.
    static void addLoginItem(const std::string &path);

    // Where the item is kept.
    static std::string autostartFile();
};

} // namespace vistrel
