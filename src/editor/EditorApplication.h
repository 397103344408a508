#pragma once
// The editor program around its controller: the window, the platform, the notification sink, the
// update panels and (under VISTREL_TEST=1) the test interface; the program's single instance on the
// bus name "org.vistrel.Vistrel"; the way the application's events reach the controller:
//
//   Reopen (a second start, the desktop application)  ─▶ applicationShouldHandleReopen
//   Open (a second start given backup documents)      ─▶ reopen, then openFile for each
//   Quit (bus), the Quit command, the window's fade-out ─▶ requestQuit: the long work under way
//        cancelled (EditorJobs), applicationShouldTerminate, and once it says yes and the long work
//        has undone itself (within kLongWorkWaitMs), applicationWillTerminate and the end of the
//        event loop
//   the window's close                                 ─▶ windowShouldClose; during long work, requestQuit
//   the last window closed                             ─▶ applicationShouldTerminateAfterLastWindowClosed
//   screens added, removed or changed                  ─▶ windowDidChangeScreen
//
// Threads: main thread only.
#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace vistrel {

class EditorMainWindow;
class EditorPlatform;
class EditorViewController;

class EditorApplication : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kBusName = "org.vistrel.Vistrel";

    EditorApplication();
    // With another platform (a test's), whose terminate() is to call requestQuit.
    explicit EditorApplication(std::unique_ptr<EditorPlatform> platform);
    ~EditorApplication() override;

    // Owns the bus name and serves Reopen, Open and Quit; false when another copy owns it (or no bus).
    bool claimBusName();
    // Builds the window and the controller and runs the start-up sequence.
    void start();
    void reopen();
    // Asks the controller whether to quit now; when it says yes, ends the program (once).
    // `promptly`: ended by a signal or the session, the window goes without its fade; so it goes
    // too when the quit cancels long work.
    void requestQuit(bool promptly = false);
    // The program has ended its work and only waits for its event loop to end. A quit during the
    // start-up (a signal that came early) ends no loop yet: the program then does not start one.
    bool quitting() const;
    // How long a quit waits for the long work under way to undo itself, at most.
    static constexpr int kLongWorkWaitMs = 10000;

    // Opens a backup document handed to the program (see EditorDocuments::openFile).
    bool openFile(const std::string &path);
    // Shows the editor and opens those of `paths` that are backup documents, in order.
    void openFiles(const std::vector<std::string> &paths);
    EditorViewController *controller() const;
    EditorMainWindow *window() const;

private:
    void watchScreens();
    // Cancels the long work under way and what waits (a quit).
    void cancelLongWork();
    // The last duties, once, and the end of the event loop.
    void endWork();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
