#pragma once
// StoreLock: the guard around a read-modify-write of one shared store file (the photo-set index,
// the inter-app settings file). It is recursive within the process, so an operation that holds it
// may call others that take it again, and it keeps other processes out through the advisory file
// lock on "<path>.lock" (FileLock), held while any thread of this process holds the guard.
//
// Lock order: take the index's guard before the settings file's, and take both before any lock of
// the photo-set store's class-level state.
//
// Thread safety: any thread; a thread that holds the guard keeps the others of this process waiting.
#include <memory>
#include <string>

namespace vistrel {

class StoreLock {
public:
    explicit StoreLock(const std::string &path);
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
};

} // namespace vistrel
