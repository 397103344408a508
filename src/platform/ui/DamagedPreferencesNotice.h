#pragma once
// Tells the user when preferences could not be read: the file was moved aside and the program goes
// on from its default settings (UserDefaults). One message per damaged file, which is moved aside
// only once, so the user hears of it once.
//
// Threads: install() and showPendingNow() on the main thread; the notice itself may come from any.
namespace vistrel {

class DamagedPreferencesNotice {
public:
    DamagedPreferencesNotice() = delete;

    // Registers with UserDefaults: each notice is shown, without blocking, once the event loop runs.
    static void install();
    // For a program that ends before its event loop (it handed over to another): shows the notices
    // not shown yet, waiting for each to be closed.
    static void showPendingNow();
};

} // namespace vistrel
