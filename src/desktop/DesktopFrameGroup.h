#pragma once
// DesktopFrameGroup: the screens of one load of the desktop shown in one step. Each window of the
// load holds its next frame, keeping the frame before on screen, until every window still in the
// group has its own; then all are shown together on the main loop's next turn (not inside the
// draw pass of the last one, which would put that screen up a turn before the others).
//
// A member that leaves (its window hidden or gone) is no longer waited for. A group given up (a
// newer load, the windows rebuilt) shows nothing any more; its members show their frames at once
// from then on.
//
// Threads: main thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vistrel {

class DesktopFrameGroup : public std::enable_shared_from_this<DesktopFrameGroup> {
public:
    using Show = std::function<void()>;

    // A new member, waited for from now on: its number.
    std::size_t join();
    // Member `member` has its frame, which `show` puts on screen. True: it is held (`show` runs
    // once every member has one; a later frame replaces it). False: the group no longer holds
    // frames (it has shown them, or was given up, or the member left), and the caller shows it.
    bool frameReady(std::size_t member, Show show);
    // The member is no longer waited for; its held frame is dropped.
    void leave(std::size_t member);
    // Gives the group up: no frame is shown by it, those held are dropped.
    void abandon();
    // The frames were shown, or the group was given up.
    bool ended() const { return ended_; }

    // Tests: runs once the members' frames have been shown in one step, with their number.
    static void setAfterShowForTesting(std::function<void(std::size_t shown)> hook);

private:
    struct Member {
        bool waiting = true;
        Show show;
    };
    void showWhenComplete();
    void showAll();

    std::vector<Member> members_;
    bool ended_ = false;
    bool showQueued_ = false;
};

} // namespace vistrel
