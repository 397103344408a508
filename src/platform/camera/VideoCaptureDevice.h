#pragma once
// The machine's V4L2 video capture devices.
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

class VideoCaptureDevice {
public:
    // True for "/dev/video<digits>" and nothing else: the only device paths the default capture
    // pipeline is ever given.
    static bool isDevicePath(std::string_view path);

    // The lowest-numbered /dev/video<N> that reports video capture (V4L2 querycap), or none.
    // Nodes that only carry metadata or output, and nodes this user cannot open, are skipped.
    static std::optional<std::string> first();
};

} // namespace vistrel
