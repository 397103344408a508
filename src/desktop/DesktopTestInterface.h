#pragma once
// A window onto the running program for end-to-end tests, served on the session bus only when the
// environment says VISTREL_TEST=1: object "/org/vistrel/Vistrel/Test", interface
// "org.vistrel.Vistrel.Test", on the program's own bus connection.
//
//   State()     an XML property list: the controller's state (DesktopViewController::
//               stateDescription) plus "screenWindows", one entry per screen window with its
//               native "windowId", its Qt geometry (x, y, width, height), "visible", "opacity", "windowType" (the xcb window
//               type property), "stayOnBottom", "transparentForInput", "hasBackdrop", and
//               "compositor"
//   RefillNow() runs the smart-set check as its 31-s timer would, with the refill due; false when
//               it started nothing (the editor runs, the current set is not smart). The state's
//               "lastRefillTime" (seconds since 1970, 0 before the first), "lastRefillCount"
//               (pictures refilled), "isUpdatingSmartSet" and "isPrefetching" follow the refill.
//   StatusMenu() the status menu as an XML property list: an array of dictionaries in menu order
//               with "title", "enabled", "checked" and, for a submenu, "items" (validated now)
//   TriggerStatusMenuItem(path) a click on the item at the "/"-separated path of titles; false
//               when there is none or it is disabled
//   Tick(seconds) that many ticks of the photo-set changer's and the camera snapshots' timers
//               (of those that run); a snapshot started by them finishes later ("takingSnapshot"
//               in the state)
//   Hold(milliseconds) keeps the main thread busy that long (at most 10 s), as long work would,
//               before it answers
//   Snapshot()  a PNG of what the screen windows show now (each drawn at its Qt geometry; the
//               picture covers the union of their geometries, its top-left corner at that union's),
//               drawing a frame first where one is due, so a test need not wait for the screen
//
// Threads: main thread (bus calls arrive there).
#include <QByteArray>
#include <QObject>

namespace vistrel {

class DesktopViewController;
class QtDesktopPlatform;
class QtDesktopStatusItem;

class DesktopTestInterface : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vistrel.Vistrel.Test")
public:
    static constexpr const char *kPath = "/org/vistrel/Vistrel/Test";
    static constexpr const char *kInterface = "org.vistrel.Vistrel.Test";

    // True when VISTREL_TEST is "1".
    static bool enabled();

    DesktopTestInterface(DesktopViewController &controller, QtDesktopPlatform &platform, QObject *parent = nullptr);
    // Serves the interface on the session bus; false without one.
    bool registerOnBus();
    void setStatusItem(QtDesktopStatusItem *statusItem) { statusItem_ = statusItem; }

public slots:
    QByteArray State();
    QByteArray Snapshot();
    bool RefillNow();
    QByteArray StatusMenu();
    bool TriggerStatusMenuItem(const QString &path);
    void Tick(int seconds);
    void Hold(int milliseconds);

private:
    DesktopViewController &controller_;
    QtDesktopPlatform &platform_;
    QtDesktopStatusItem *statusItem_ = nullptr;
};

} // namespace vistrel
