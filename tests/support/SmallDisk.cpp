/*
 * Mounts either a size-limited tmpfs or a read-only bind mount over a folder for the life of one
 * object. When a mount fails, the strerror text is kept. Each destructor detaches its mount only
 * when the mount was made. fill() and release() work on one file inside the tmpfs.
 */
#include "SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const char *const kFillerName = "/.filler";
}

SmallDisk::SmallDisk(const std::string &folder, int kilobytes) : folder_(folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        ok_ = true;
    else
        reason_ = std::strerror(errno);
}

SmallDisk::~SmallDisk()
{
    if (ok_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill()
{
    const std::string filler = folder_ + kFillerName;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    static const char block[4096] = {};
    // Blocks of 4096 bytes are written until one falls short. The size is then halved down to one
    // byte, so space smaller than a block is taken as well.
    for (size_t size = sizeof block; size > 0; size /= 2) {
        while (::write(fd, block, size) == ssize_t(size)) {
        }
    }
    ::close(fd);
}

void SmallDisk::release() { ::unlink((folder_ + kFillerName).c_str()); }

ReadOnlyFolder::ReadOnlyFolder(const std::string &folder) : folder_(folder)
{
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        reason_ = std::strerror(errno);
        return;
    }
    // A bind mount keeps the flags of its source, so making it read-only needs this second
    // remount. If the remount fails, the bind is undone and ok_ stays false.
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        reason_ = std::strerror(errno);
        ::umount2(folder.c_str(), MNT_DETACH);
        return;
    }
    ok_ = true;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (ok_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}
