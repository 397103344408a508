#include "library/StoreLock.h"

#include "platform/foundation/FileUtils.h"

#include <map>
#include <mutex>

namespace vistrel {

struct StoreLock::Entry {
    std::recursive_mutex mutex;
    int depth = 0;                   // guarded by `mutex`
    std::unique_ptr<FileLock> file;  // held while depth > 0
};

namespace {
std::mutex registryMutex;
std::map<std::string, std::shared_ptr<StoreLock::Entry>> &registry()
{
    static std::map<std::string, std::shared_ptr<StoreLock::Entry>> entries;
    return entries;
}
} // namespace

StoreLock::StoreLock(const std::string &path)
{
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        std::shared_ptr<Entry> &e = registry()[path];
        if (!e)
            e = std::make_shared<Entry>();
        entry_ = e;
    }
    entry_->mutex.lock();
    // flock is held per open file: a second FileLock of this process on the same file would wait
    // for the first, so only the outermost holder opens it.
    if (entry_->depth++ == 0)
        entry_->file = std::make_unique<FileLock>(path);
}

StoreLock::~StoreLock()
{
    if (--entry_->depth == 0)
        entry_->file.reset();
    entry_->mutex.unlock();
}

} // namespace vistrel
