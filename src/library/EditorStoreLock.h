#pragma once
// The editor's hold on the photo-set store: an advisory lock (flock) on
// "<support folder>/VistrelEditor.lock", held for the whole run of one editor. Only one editor
// edits a store at a time; a second start finds the lock taken and hands over to the running editor
// instead of waiting for it to answer within some time. The lock goes with the process, also when
// it is killed.
//
// Threads: main thread.
#include <string>

namespace vistrel {

class EditorStoreLock {
public:
    enum class State {
        Held,       // this process edits the store
        Taken,      // another process holds it
        Unavailable // the lock file cannot be opened (a read-only store): nothing can be decided
    };

    // Tries once, without waiting.
    EditorStoreLock();
    ~EditorStoreLock();
    EditorStoreLock(const EditorStoreLock &) = delete;
    EditorStoreLock &operator=(const EditorStoreLock &) = delete;

    State state() const { return state_; }
    // The lock file's name, which the clean-up of the support folder keeps.
    static constexpr const char *kFileName = "VistrelEditor.lock";
    static std::string path();

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};

} // namespace vistrel
