#pragma once
// The desktop application's item in the status bar and its menu. The controller calls
// buildMenuItem whenever what the menu shows may have changed (after every fade-in, reload
// request and reload, when the desktop is shown or hidden, when the editor changes the item's
// preference); without a status item these calls do nothing.
//
// Threads: main thread only.
namespace vistrel {

class DesktopStatusItem {
public:
    virtual ~DesktopStatusItem() = default;
    // Creates, updates or removes the item and rebuilds its menu.
    virtual void buildMenuItem() = 0;
};

} // namespace vistrel
