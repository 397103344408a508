/*
 * Finds the machine's V4L2 video capture nodes by scanning /dev for entries named "video" followed
 * by digits, ordering them by that number and opening each in turn to ask the driver, through
 * VIDIOC_QUERYCAP, whether the node captures video. Path checks are purely textual; only
 * canCapture opens a device.
 */
#include "platform/camera/VideoCaptureDevice.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

constexpr std::string_view devicePrefix = "/dev/video";

// The number N of a directory entry named "video<N>" (at most 9 digits), or -1.
long deviceNumber(std::string_view name)
{
    constexpr std::string_view stem = "video";
    if (name.substr(0, stem.size()) != stem)
        return -1;
    std::string_view digits = name.substr(stem.size());
    // Nine digits cap the value at 999999999, so the running total cannot overflow a long; "video"
    // alone or "video12a" gives -1.
    if (digits.empty() || digits.size() > 9)
        return -1;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool canCapture(const std::string &path)
{
    // Non-blocking, so opening a busy node does not stall the scan; a node this process cannot
    // open counts as not capturing.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool capture = false;
    struct stat st {};
    v4l2_capability cap {};
    // Only character devices are queried, and the descriptor is closed whichever way the checks
    // go.
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
        // device_caps describes this node; capabilities covers the whole physical device.
        const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        capture = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    }
    ::close(fd);
    return capture;
}

} // namespace

bool VideoCaptureDevice::isDevicePath(std::string_view path)
{
    if (path.substr(0, devicePrefix.size()) != devicePrefix)
        return false;
    return deviceNumber(path.substr(std::string_view("/dev/").size())) >= 0;
}

std::optional<std::string> VideoCaptureDevice::first()
{
    std::vector<std::pair<long, std::string>> candidates;
    if (DIR *dir = ::opendir("/dev")) {
        while (dirent *entry = ::readdir(dir)) {
            long n = deviceNumber(entry->d_name);
            if (n >= 0)
                candidates.emplace_back(n, "/dev/" + std::string(entry->d_name));
        }
        ::closedir(dir);
    }
    // Pairs sort by number first, so video2 comes before video10, which a plain sort of the names
    // would reverse.
    std::sort(candidates.begin(), candidates.end());
    for (const auto &[n, path] : candidates) {
        if (isDevicePath(path) && canCapture(path))
            return path;
    }
    return std::nullopt;
}

} // namespace vistrel
