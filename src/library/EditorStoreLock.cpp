/*
 * Takes, once and without waiting, an exclusive flock on the lock file in the support folder and
 * records whether it is held, taken by another process or undecidable. Only a held lock keeps its
 * descriptor open, so the lock lasts until the destructor or the process ends.
 */
#include "library/EditorStoreLock.h"

#include "library/StoreFiles.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vistrel {

std::string EditorStoreLock::path() { return Paths::supportFolder() + "/" + kFileName; }

EditorStoreLock::EditorStoreLock()
{
    StoreFiles::makeSupportFolder();
    const std::string file = path();
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0)
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        Log::logf("Cannot open '%s' (%s): whether another editor edits this store is not known", file.c_str(),
                  std::strerror(errno));
        return;
    }
    int result;
    // A signal interrupting the call is retried; LOCK_NB keeps it from blocking.
    while ((result = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) {
        state_ = State::Held;
        return;
    }
    // Only EWOULDBLOCK means another process holds it; any other error leaves it undecided.
    state_ = errno == EWOULDBLOCK ? State::Taken : State::Unavailable;
    ::close(fd_);
    fd_ = -1;
}

EditorStoreLock::~EditorStoreLock()
{
    // Closing the descriptor releases the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace vistrel
