/*
 * Turns a MachineFacts into a MachineGrading. Each item gets its own grade first, then a settings
 * level from 0 to 4 and a verdict text are chosen, and the total grade follows from the level and
 * the failed flag. Requirement texts are assigned in order, so a later failure overwrites an
 * earlier one's text. When images are supported, every branch of the level choice overwrites the
 * text again. The texts are lookup keys for the "setup" table, so editing one changes which
 * translation is found.
 */
#include "setup/MachineGrading.h"

namespace vistrel {

namespace {

// Whether the processor is graded as an Intel one.
bool gradedAsIntel(const MachineFacts &facts)
{
    // The grades were set where every x86 processor was an Intel one; today's 64-bit x86 and ARM
    // processors of any maker are at least as able.
    const std::string &a = facts.cpuArchitecture;
    // Matching is exact: the intel flag or one of four architecture names. "i686", "x86" or an
    // empty name do not count.
    return facts.intel || a == "x86_64" || a == "amd64" || a == "aarch64" || a == "arm64";
}

} // namespace

MachineGrading MachineGrading::grade(const MachineFacts &facts)
{
    MachineGrading g;
    const int memory = facts.mainMemory;
    const int video = facts.videoMemory;

    // For example, 10.3 gives Low and failed, while 10.4 or 11.0 give High. A default MachineFacts
    // (10.0) fails.
    if (facts.osMajorVersion < 10 || (facts.osMajorVersion == 10 && facts.osMinorVersion < 4)) {
        g.system = Grade::Low;
        g.information = "Vistrel requires Mac OS X 10.4 or higher, unfortunately that means that you can't run "
                        "this software";
        g.failed = true;
    } else {
        g.system = Grade::High;
    }

    // The checks are exclusive in this order, so a G3 flag wins over any other. When none match,
    // the processor stays Unchanged and no icon is replaced.
    if (facts.powerPCG3) {
        g.processor = Grade::Low;
        g.information = "Vistrel requires a PowerPC G4 or newer processor, unfortunately that means that you "
                        "can't run this software";
        g.failed = true;
    } else if (facts.powerPCG4) {
        g.processor = Grade::Medium;
    } else if (facts.powerPCG5 || gradedAsIntel(facts)) {
        g.processor = Grade::High;
    }

    // Boundaries fall into the higher grade: 512 MB is Medium and 1024 MB is High.
    g.memory = memory < 512 ? Grade::Low : memory < 1024 ? Grade::Medium : Grade::High;
    // The image engine draws on the processor, so a video memory the adapter does not report says
    // nothing about the machine: it is left ungraded and plays no part in the level or the verdict.
    if (facts.videoMemoryKnown)
        g.videoMemory = video < 64 ? Grade::Low : video < 80 ? Grade::Medium : Grade::High;

    if (facts.coreImageSupported) {
        g.imageSupport = Grade::High;
    } else {
        g.imageSupport = Grade::Low;
        g.information = "Vistrel requires a Core-Image compatible video card, unfortunately that means that you "
                        "probably can't run this software";
        g.failed = true;
    }

    // The level starts at 4 and only the image-supported branch lowers it. A machine without image
    // support therefore keeps 4, while its failed flag still makes the total Low.
    g.settingsLevel = 4;
    const bool g5OrIntel = facts.powerPCG5 || gradedAsIntel(facts);
    // The product is formed in long long so it cannot overflow int. For example, 2 cores at 1600
    // MHz give 3200 and count as strong, while 2 × 1500 = 3000 does not.
    const bool strong = g5OrIntel || static_cast<long long>(facts.numberOfCores) * facts.processorSpeed > 3000;
    if (facts.coreImageSupported) {
        const bool known = facts.videoMemoryKnown;
        // Boundaries: exactly 160 MB falls to level 3, 128 MB is level 3, and 64 MB is level 2.
        if (known && video > 160) {
            g.settingsLevel = 4;
            g.information = "You have an optimal configuration for Vistrel, all features will be enabled.";
        } else if (known && video >= 128) {
            g.settingsLevel = 3;
            g.information = "You have a good configuration for Vistrel, live editing is turned to low quality, "
                            "since this will require additional video memory, you should turn this off later if "
                            "this brings up performance problems.";
        } else if (known && video >= 64) {
            g.settingsLevel = 2;
            g.information = "You have the minimal amount of required video memory. Core-Image may fallback on your "
                            "cpu and main memory when necessary. Live editing is not recommended as this will ask "
                            "to much from your system.";
        } else {
            // Too little video memory, or none told: the processor and the main memory decide. The
            // verdicts for an untold memory claim no size.
            struct Verdicts {
                const char *powerful;
                const char *mayWork;
                const char *tooLow;
            };
            static const Verdicts tooLittle{
                "You don't have enough video memory. You can use Vistrel since you have a powerful processor as well "
                "as enough system memory. Live editing is not recommended as this will ask to much from your system.",
                "You don't have enough video memory, since you have a powerful processor you may be able to correctly "
                "use Vistrel.",
                "You don't have enough video memory, nor enough main memory for Core-Image to fallback on. All "
                "settings will be set as low as possible, but still performance problems may persist."};
            static const Verdicts notTold{
                "Your video card does not tell its memory. You can use Vistrel since you have a powerful processor as "
                "well as enough system memory. Live editing is not recommended as this will ask too much from your "
                "system.",
                "Your video card does not tell its memory and you have little main memory, but since you have a "
                "powerful processor you may be able to correctly use Vistrel.",
                "Your video card does not tell its memory, and your processor and main memory are not enough for "
                "images to be processed without it. All settings will be set as low as possible, but still "
                "performance problems may persist."};
            // Both tables cover the same three cases; only the wording depends on whether the
            // memory was reported.
            const Verdicts &verdicts = known ? tooLittle : notTold;
            // Level 2 needs more than 1000 MB of main memory and a strong processor. For example,
            // 4 cores at 1000 MHz with 2048 MB give 2, but the same machine with 1000 MB gives 0.
            g.settingsLevel = memory > 1000 && strong ? 2 : 0;
            // A G5/Intel machine at level 0 must have at most 1000 MB and gets mayWork. A machine
            // strong only by cores × MHz, or not strong at all, gets tooLow at level 0.
            g.information = g.settingsLevel == 2 ? verdicts.powerful : g5OrIntel ? verdicts.mayWork : verdicts.tooLow;
        }
    }

    // A failure or level 0 gives Low, levels 1 and 2 give Medium, and higher levels give High.
    if (g.failed || g.settingsLevel == 0)
        g.total = Grade::Low;
    else if (g.settingsLevel <= 2)
        g.total = Grade::Medium;
    else
        g.total = Grade::High;
    return g;
}

// Unchanged, or any value outside the enum, falls through to the empty name; showGrade never asks
// for Unchanged.
const char *MachineGrading::imageName(Grade grade)
{
    switch (grade) {
    case Grade::Low: return "SettingsLow.tif";
    case Grade::Medium: return "SettingsMedium.tif";
    case Grade::High: return "SettingsHigh.tif";
    case Grade::Unchanged: break;
    }
    return "";
}

} // namespace vistrel
