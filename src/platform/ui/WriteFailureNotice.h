#pragma once
// Tells the user that changes could not be saved because a folder cannot be written (a full disk,
// a read-only file system): one message naming the folder and the reason, shown without blocking
// on top of the other windows. Whoever reports a failure decides how often it is told.
//
// Threads: show() from any thread; the message appears once the main loop runs.
#include <string>

namespace vistrel {

class WriteFailureNotice {
public:
    WriteFailureNotice() = delete;

    static void show(const std::string &folder, const std::string &reason);
};

} // namespace vistrel
