#pragma once
// Message boxes whose window title shows whole. Qt sizes a message box for its texts and allows
// the title only a small margin in a plain font, but the window manager draws the title in its own
// font (often bold and larger) beside its buttons and cuts what does not fit ("Vistrel ca... a
// camera"). fitTitle widens the box until the title fits with room for the title bar's buttons,
// up to the width of the box's screen.
//
// Threads: main thread.
class QMessageBox;

namespace vistrel {

class AlertBox {
public:
    AlertBox() = delete;

    // Call once the box has its title, texts, icon and buttons, before it is shown: a later
    // change of those rebuilds the box's layout.
    static void fitTitle(QMessageBox &box);
};

} // namespace vistrel
