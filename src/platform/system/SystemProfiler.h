#pragma once
// The machine's facts gathered from the kernel and the application, as the report of a system
// profiler: an array of data-type dictionaries ("SPHardwareDataType", "SPDisplaysDataType"; see
// KySystemProfile for the keys).
//
//   processors, speed, model   <proc>/cpuinfo, <sys>/devices/system/cpu/cpu0/cpufreq
//   architecture               <proc>/sys/kernel/arch (the kernel's machine name: "x86_64",
//                              "aarch64"...), else, for the real /proc, the kernel's uname
//   memory                     <proc>/meminfo (MemTotal)
//   machine                    <sys>/class/dmi/id, else <sys>/firmware/devicetree/base/model
//   video adapters             <sys>/class/drm/card<N>/device (PCI ids, driver, and the video
//                              memory where the kernel tells it: amdgpu's mem_info_vram_total)
//   screens                    the application's screens (asked on the main thread)
//
// The roots, the os-release files and the screens can be replaced, so tests read fixture trees.
// Adapter names are not in the kernel (they live in the PCI id database), so the model is the
// driver with the vendor and device ids, and the vendor is named only for the major makers.
//
// Thread safety: a SystemProfiler may be used from any thread; the default screen list is fetched
// on the main thread (inline when already there).
#include "platform/foundation/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class SystemProfiler {
public:
    struct Screen {
        std::string name;
        int pixelWidth = 0;
        int pixelHeight = 0;
    };

    struct Sources {
        std::string procRoot = "/proc";
        std::string sysRoot = "/sys";
        // Tried in order; the first readable one names the distribution.
        std::vector<std::string> osReleaseFiles = {"/etc/os-release", "/usr/lib/os-release"};
        // The screens; when empty, the screens of the running GUI application (none without one).
        std::function<std::vector<Screen>()> screens;
    };

    SystemProfiler();
    explicit SystemProfiler(Sources sources);

    // The hardware and display report, or nullopt when the processors or the memory cannot be read
    // (a machine of zeros is never reported). A machine without a video adapter gives an empty
    // display item list.
    std::optional<ValueArray> report() const;

    // The distribution's name for display: PRETTY_NAME of os-release, else NAME and VERSION, else
    // "Linux".
    std::string distributionName() const;

    // The screens of the running GUI application, asked on the main thread; empty without one.
    static std::vector<Screen> applicationScreens();

private:
    Sources sources_;
};

} // namespace vistrel
