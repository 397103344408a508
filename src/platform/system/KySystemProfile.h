#pragma once
// One system profile: the machine's hardware and display facts keyed by data type, in the shape of
// a system profiler report, and the hardware queries the programs ask of it.
//
//   { "SPHardwareDataType": { "_dataType": ..., "_items": [ { "number_processors": 4,
//                                                             "packages": 1,
//                                                             "current_processor_speed": "1900 MHz",
//                                                             "cpu_type": ..., "machine_name": ...,
//                                                             "machine_model": ...,
//                                                             "physical_memory": "15936 MB" } ] },
//     "SPDisplaysDataType": { "_dataType": ..., "_items": [ { "spdisplays_vendor": ...,
//                                                             "sppci_model": ...,
//                                                             "spdisplays_vram": "1024 MB",
//                                                             "spdisplays_ndrvs": [ {...}, ... ] },
//                                                           ... ] } }
//
// Hardware facts are read from item 0 of the hardware type, display facts from item 0 of the
// display type (the first video adapter); a missing type or an empty item list gives each query's
// fallback. An immutable value, usable from any thread.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace vistrel {

class KySystemProfile {
public:
    // An empty profile: every query gives its fallback.
    KySystemProfile();
    // Keys a report (an array of data-type dictionaries) by each element's "_dataType"; elements
    // without one are skipped and a later element of the same type replaces an earlier one.
    static KySystemProfile fromReport(const ValueArray &report);

    const Value &dictionary() const { return profile_; }

    int numberOfCores() const;
    int numberOfProcessors() const;
    // MHz: the first word of "current_processor_speed", times 1000 when the unit is "GHz".
    int processorSpeed() const;
    std::string cpuType() const;     // "Unknown CPU type" when absent
    // The kernel's name of the processor architecture ("x86_64", "aarch64"...); none when absent.
    std::optional<std::string> cpuArchitecture() const;
    std::string machineName() const; // "Unknown machine name" when absent
    std::optional<std::string> machineModel() const;
    bool powerPC() const;
    bool powerPCG3() const;
    bool powerPCG4() const;
    bool powerPCG5() const;
    bool intel() const;
    // MB: the first word of "physical_memory", times 1024 when the unit is "GB".
    int mainMemory() const;

    std::optional<std::string> videoVendor() const;
    // "Unknown" without display items; the text after "ATY," when the model holds it.
    std::optional<std::string> videoModel() const;
    bool videoMemoryIntegratedShared() const;
    // MB of the first video adapter; integrated video counts as 64; 0 when not known.
    int videoMemory() const;
    // Whether the first video adapter's memory is known at all (the kernel does not tell it for
    // every driver); videoMemory() is 0 when it is not.
    bool videoMemoryKnown() const;
    // Always true on releases after 10.5 (`postLeopard`); otherwise true when some driver of a
    // display item reports Core Image as supported, in hardware or in software.
    bool videoCoreImageSupported(bool postLeopard) const;

private:
    explicit KySystemProfile(Value profile);
    const Value &hardwareItem() const;
    const Value &displayItems() const;

    Value profile_;
};

} // namespace vistrel
