#pragma once
// The facts about the machine that the setup assistant shows and grades, taken from the system
// profile at one moment. A plain value, so the grading can be checked over tables of machines.
#include <optional>
#include <string>

namespace vistrel {

struct MachineFacts {
    std::string machineName; // "Unknown machine name" when the profile does not say
    std::string systemName;  // the system's name as shown (the distribution's name)
    std::string cpuType;     // "Unknown CPU type" when the profile does not say
    std::string cpuArchitecture; // the kernel's name ("x86_64", "aarch64"...); "" when not known
    int processorSpeed = 0;  // MHz
    int numberOfProcessors = 0;
    int numberOfCores = 0;
    int mainMemory = 0; // MB
    std::optional<std::string> videoVendor;
    std::optional<std::string> videoModel;
    int videoMemory = 0; // MB; 0 when not known
    bool videoMemoryKnown = false;
    bool coreImageSupported = false;
    bool powerPCG3 = false;
    bool powerPCG4 = false;
    bool powerPCG5 = false;
    bool intel = false;
    // The release as the suite's release checks see it (10.12 on Linux).
    int osMajorVersion = 10;
    int osMinorVersion = 0;

    // The facts of the profile KySystemInfo holds; nullopt while it holds none.
    static std::optional<MachineFacts> fromSystemInfo();
};

} // namespace vistrel
