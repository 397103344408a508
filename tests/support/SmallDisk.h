#pragma once
// File systems that fail writes, for tests of what the programs do then: a small tmpfs mounted
// over a folder (fill() takes the last free byte, release() gives the space back), or a folder
// made read-only by a read-only bind mount of itself. Mounting needs root (CI runs the tests as
// root); where it is not permitted, ok() is false and the test skips with reason(). The mount is
// taken away (lazily) when the object goes.
#include <string>

class SmallDisk {
public:
    // A tmpfs of `kilobytes` over `folder` (created when missing); whatever the folder held is
    // hidden while it is mounted.
    SmallDisk(const std::string &folder, int kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return ok_; }
    std::string reason() const { return reason_; }
    // Fills the disk to its last byte with a hidden file; release() removes it.
    void fill();
    void release();

private:
    std::string folder_;
    bool ok_ = false;
    std::string reason_;
};

class ReadOnlyFolder {
public:
    // `folder` (which must exist) becomes read-only in place, with its contents.
    explicit ReadOnlyFolder(const std::string &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool ok() const { return ok_; }
    std::string reason() const { return reason_; }

private:
    std::string folder_;
    bool ok_ = false;
    std::string reason_;
};

// Skips the running test when the mount could not be made.
#define SKIP_UNLESS_MOUNTED(disk)                                                                          \
    if (!(disk).ok())                                                                                      \
    GTEST_SKIP() << "cannot mount a test file system (" << (disk).reason() << "); run as root to test this"
