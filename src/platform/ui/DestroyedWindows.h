#pragma once
// A top-level window of this program whose X window another client destroyed (a window manager's
// forced close, `xdotool windowclose`) is taken as closed: Qt itself goes on believing the window
// is shown, so the program would wait for it (its quit refused, "is a window shown?" answered yes)
// while nothing is on screen. The window is closed as by the user (a dialog is rejected), hidden
// when its close is refused, and its dead X window is dropped, so that showing it again makes a
// new one. The event is logged.
//
// Threads: install() on the main thread, after the QApplication exists; the handling runs on the
// main thread from the event loop.
namespace vistrel {

class DestroyedWindows {
public:
    DestroyedWindows() = delete;

    // Watches the program's X connection once per process; nothing without an X connection.
    static void install();
};

} // namespace vistrel
