/*
 * Takes one snapshot of KySystemInfo into a MachineFacts value and returns nothing while no system
 * profile is held. Unknown machine and CPU names get fixed placeholder text, and the video memory
 * is read only when it is reported.
 */
#include "setup/MachineFacts.h"

#include "platform/system/KySystemInfo.h"

namespace vistrel {

std::optional<MachineFacts> MachineFacts::fromSystemInfo()
{
    // Without a profile the caller gets nullopt rather than a value full of defaults.
    if (!KySystemInfo::hasSystemProfile())
        return std::nullopt;
    MachineFacts facts;
    facts.machineName = KySystemInfo::machineName().value_or("Unknown machine name");
    facts.systemName = KySystemInfo::distributionName();
    facts.cpuType = KySystemInfo::cpuType().value_or("Unknown CPU type");
    // An unknown architecture stays empty, which gradedAsIntel does not match.
    facts.cpuArchitecture = KySystemInfo::cpuArchitecture().value_or(std::string());
    facts.processorSpeed = KySystemInfo::processorSpeed();
    facts.numberOfProcessors = KySystemInfo::numberOfProcessors();
    facts.numberOfCores = KySystemInfo::numberOfCores();
    facts.mainMemory = KySystemInfo::mainMemory();
    facts.videoVendor = KySystemInfo::videoVendor();
    facts.videoModel = KySystemInfo::videoModel();
    facts.videoMemoryKnown = KySystemInfo::videoMemoryKnown();
    // Kept at 0 when unknown; grading tests videoMemoryKnown, not this number.
    facts.videoMemory = facts.videoMemoryKnown ? KySystemInfo::videoMemory() : 0;
    // Images are processed by the suite's own engine on the processor, which every machine has.
    facts.coreImageSupported = true;
    facts.powerPCG3 = KySystemInfo::powerPCG3();
    facts.powerPCG4 = KySystemInfo::powerPCG4();
    facts.powerPCG5 = KySystemInfo::powerPCG5();
    facts.intel = KySystemInfo::intel();
    facts.osMajorVersion = KySystemInfo::osMajorVersion();
    facts.osMinorVersion = KySystemInfo::osMinorVersion();
    return facts;
}

} // namespace vistrel
