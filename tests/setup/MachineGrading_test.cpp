// Grading of machines: item grades, machine level and verdict, over the boundary values.
#include "setup/MachineGrading.h"

#include <gtest/gtest.h>

#include <string>

using namespace vistrel;

namespace {

// The processor kinds machine() can describe; each sets its own one of the four processor flags,
// and OtherCpu sets none of them.
enum Cpu { IntelCpu, G3, G4, G5, OtherCpu };

// Marks video memory the adapter does not report; machine() turns it into 0 with videoMemoryKnown
// false.
constexpr int kUnknown = -1;

// `video` in MB, or kUnknown when the adapter does not report it.
MachineFacts machine(Cpu cpu, int memory, int video, int cores = 2, int megahertz = 2400)
{
    MachineFacts f;
    f.intel = cpu == IntelCpu;
    f.powerPCG3 = cpu == G3;
    f.powerPCG4 = cpu == G4;
    f.powerPCG5 = cpu == G5;
    f.mainMemory = memory;
    // An unknown amount is stored as 0 and told apart only by videoMemoryKnown. A known 0 MB on a
    // one-core 3000 MHz machine gives the ordinary too-low verdict, while the same machine with
    // the amount unknown gives its unknown-video counterpart.
    f.videoMemory = video == kUnknown ? 0 : video;
    f.videoMemoryKnown = video != kUnknown;
    f.numberOfCores = cores;
    f.numberOfProcessors = 1;
    f.processorSpeed = megahertz;
    // The defaults meet every requirement (image support on, system major 10 minor 12), so a case
    // fails only where a test changes one of them.
    f.coreImageSupported = true;
    f.osMajorVersion = 10;
    f.osMinorVersion = 12;
    return f;
}

// The verdicts grade() must return, compared in full with EXPECT_EQ, so they must match its text
// character for character.
const std::string kOptimal = "You have an optimal configuration for Vistrel, all features will be enabled.";
const std::string kGood = "You have a good configuration for Vistrel, live editing is turned to low quality, since "
                          "this will require additional video memory, you should turn this off later if this brings "
                          "up performance problems.";
const std::string kMinimal = "You have the minimal amount of required video memory. Core-Image may fallback on your "
                             "cpu and main memory when necessary. Live editing is not recommended as this will ask to "
                             "much from your system.";
const std::string kPowerful = "You don't have enough video memory. You can use Vistrel since you have a powerful "
                              "processor as well as enough system memory. Live editing is not recommended as this will "
                              "ask to much from your system.";
const std::string kMayWork = "You don't have enough video memory, since you have a powerful processor you may be able "
                             "to correctly use Vistrel.";
const std::string kTooLow = "You don't have enough video memory, nor enough main memory for Core-Image to fallback on. "
                            "All settings will be set as low as possible, but still performance problems may persist.";

// Verdicts for unreported video memory, where processor and main memory alone choose among them.
const std::string kUnknownPowerful = "Your video card does not tell its memory. You can use Vistrel since you have a "
                                     "powerful processor as well as enough system memory. Live editing is not "
                                     "recommended as this will ask too much from your system.";
const std::string kUnknownMayWork = "Your video card does not tell its memory and you have little main memory, but "
                                    "since you have a powerful processor you may be able to correctly use Vistrel.";
const std::string kUnknownTooLow = "Your video card does not tell its memory, and your processor and main memory are "
                                   "not enough for images to be processed without it. All settings will be set as "
                                   "low as possible, but still performance problems may persist.";

struct LevelCase {
    const char *what;
    MachineFacts facts;
    int level;
    Grade video;
    Grade total;
    // Refers to one of the file-scope strings above, which outlive the table.
    const std::string &information;
};

} // namespace

TEST(MachineGrading, LevelVerdictAndVideoGradeFollowVideoMemory)
{
    // More than 160 MB gives level 4, 128 to 160 gives level 3, and 64 to 127 gives level 2 with
    // the minimal verdict. The video grade is High from 80 MB, Medium from 64 and Low below. The
    // total follows the level: High at 3 and 4, Medium at 2, Low at 0.
    const LevelCase cases[] = {
        {"V 256", machine(IntelCpu, 4096, 256), 4, Grade::High, Grade::High, kOptimal},
        {"V 161", machine(IntelCpu, 4096, 161), 4, Grade::High, Grade::High, kOptimal},
        {"V 160 needs more for optimal", machine(IntelCpu, 4096, 160), 3, Grade::High, Grade::High, kGood},
        {"V 128", machine(IntelCpu, 4096, 128), 3, Grade::High, Grade::High, kGood},
        {"V 127", machine(IntelCpu, 4096, 127), 2, Grade::High, Grade::Medium, kMinimal},
        {"V 80", machine(IntelCpu, 4096, 80), 2, Grade::High, Grade::Medium, kMinimal},
        {"V 79", machine(IntelCpu, 4096, 79), 2, Grade::Medium, Grade::Medium, kMinimal},
        {"V 64", machine(IntelCpu, 4096, 64), 2, Grade::Medium, Grade::Medium, kMinimal},
        {"V 63 Intel, memory", machine(IntelCpu, 4096, 63), 2, Grade::Low, Grade::Medium, kPowerful},
        {"V 32 Intel, M 1000", machine(IntelCpu, 1000, 32), 0, Grade::Low, Grade::Low, kMayWork},
        {"V 32 Intel, M 1001", machine(IntelCpu, 1001, 32), 2, Grade::Low, Grade::Medium, kPowerful},
        {"V 32 G5, M 512", machine(G5, 512, 32), 0, Grade::Low, Grade::Low, kMayWork},
        {"V 0 other, 4 x 800 MHz", machine(OtherCpu, 2048, 0, 4, 800), 2, Grade::Low, Grade::Medium, kPowerful},
        {"V 0 other, 1 x 3000 MHz", machine(OtherCpu, 2048, 0, 1, 3000), 0, Grade::Low, Grade::Low, kTooLow},
        // Unknown video memory: not graded; processor and memory alone set the level, and the verdict
        // says the memory is not told.
        {"V ? Intel, M 4096", machine(IntelCpu, 4096, kUnknown), 2, Grade::Unchanged, Grade::Medium,
         kUnknownPowerful},
        {"V ? Intel, M 1000", machine(IntelCpu, 1000, kUnknown), 0, Grade::Unchanged, Grade::Low, kUnknownMayWork},
        {"V ? other, 4 x 800 MHz", machine(OtherCpu, 2048, kUnknown, 4, 800), 2, Grade::Unchanged, Grade::Medium,
         kUnknownPowerful},
        {"V ? other, 1 x 3000 MHz", machine(OtherCpu, 2048, kUnknown, 1, 3000), 0, Grade::Unchanged, Grade::Low,
         kUnknownTooLow},
        {"V 63 G4, 1 x 1250 MHz", machine(G4, 2048, 63, 1, 1250), 0, Grade::Low, Grade::Low, kTooLow},
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Below 64 MB, a powerful processor with more than 1000 MB of main memory gives level 2,
        // and with 1000 MB or less it gives level 0 and the may-work verdict. A weak processor
        // gives 0 and too-low. Four cores at 800 MHz count as powerful; one core at 3000 MHz and a
        // G4 at 1250 MHz do not.
        const MachineGrading g = MachineGrading::grade(c.facts);
        EXPECT_EQ(g.settingsLevel, c.level);
        EXPECT_EQ(g.videoMemory, c.video);
        EXPECT_EQ(g.total, c.total);
        EXPECT_EQ(g.information, c.information);
        // None of these machines misses a requirement, so failed stays false throughout.
        EXPECT_FALSE(g.failed);
    }
}

TEST(MachineGrading, ProcessorAndMemoryGrades)
{
    struct Case {
        Cpu cpu;
        Grade processor;
    } cpus[] = {{G3, Grade::Low}, {G4, Grade::Medium}, {G5, Grade::High}, {IntelCpu, Grade::High},
                {OtherCpu, Grade::Unchanged}};
    // With 256 MB of video and 2048 MB of main memory only the processor flag differs; OtherCpu
    // with no architecture set stays Unchanged.
    for (const Case &c : cpus)
        EXPECT_EQ(MachineGrading::grade(machine(c.cpu, 2048, 256)).processor, c.processor) << int(c.cpu);

    struct MemoryCase {
        int memory;
        Grade grade;
    } memories[] = {{511, Grade::Low}, {512, Grade::Medium}, {1023, Grade::Medium}, {1024, Grade::High}};
    // Below 512 MB is Low, 512 to 1023 is Medium, and 1024 or more is High.
    for (const MemoryCase &c : memories)
        EXPECT_EQ(MachineGrading::grade(machine(IntelCpu, c.memory, 256)).memory, c.grade) << c.memory;
}

// Processors of every maker on a machine whose speed the kernel does not tell (a virtual machine),
// with little video memory and with video memory not told. A 64-bit x86 or ARM processor is
// graded as an Intel one whoever made it; another keeps the layout's dot and counts as weak. The
// total grade always comes with its text.
TEST(MachineGrading, ProcessorsOfEveryMakerAndTheTotalsText)
{
    struct Case {
        const char *what;
        const char *cpuType;
        const char *architecture;
        bool intel;
        Grade processor;
        int level; // the same with 32 MB and with video memory not told
        Grade total;
        const std::string &verdict;
        const std::string &verdictWithUnknownVideo;
    } cases[] = {
        {"Intel", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "x86_64", true, Grade::High, 2, Grade::Medium,
         kPowerful, kUnknownPowerful},
        {"AMD x86-64", "AMD EPYC", "x86_64", false, Grade::High, 2, Grade::Medium, kPowerful, kUnknownPowerful},
        {"ARM64", "Unknown CPU type", "aarch64", false, Grade::High, 2, Grade::Medium, kPowerful, kUnknownPowerful},
        {"32-bit ARM", "ARMv7 Processor rev 4 (v7l)", "armv7l", false, Grade::Unchanged, 0, Grade::Low, kTooLow,
         kUnknownTooLow},
        {"unknown", "Unknown CPU type", "", false, Grade::Unchanged, 0, Grade::Low, kTooLow, kUnknownTooLow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With a speed of 0, eight cores alone do not make a processor powerful: the 32-bit ARM
        // and unknown cases fall to level 0 despite them.
        MachineFacts f = machine(c.intel ? IntelCpu : OtherCpu, 8192, 32, 8, 0);
        // The type text does not decide: the same "Unknown CPU type" grades High with aarch64 and
        // Unchanged with an empty architecture.
        f.cpuType = c.cpuType;
        f.cpuArchitecture = c.architecture;
        const MachineGrading g = MachineGrading::grade(f);
        EXPECT_EQ(g.processor, c.processor);
        EXPECT_EQ(g.settingsLevel, c.level);
        EXPECT_EQ(g.total, c.total);
        EXPECT_EQ(g.information, c.verdict);

        // The same machine with its video memory unreported: grades and level stay the same, and
        // only the verdict switches to its unknown-video text.
        f.videoMemory = 0;
        f.videoMemoryKnown = false;
        const MachineGrading unknown = MachineGrading::grade(f);
        EXPECT_EQ(unknown.processor, c.processor);
        EXPECT_EQ(unknown.settingsLevel, c.level);
        EXPECT_EQ(unknown.total, c.total);
        EXPECT_EQ(unknown.information, c.verdictWithUnknownVideo);
    }
    // A 64-bit x86 processor with little main memory: the powerful-processor verdict of level 0.
    MachineFacts small = machine(OtherCpu, 1000, kUnknown, 8, 0);
    // The architecture alone makes an OtherCpu machine powerful; with 1000 MB of main memory that
    // gives level 0's may-work verdict.
    small.cpuArchitecture = "x86_64";
    EXPECT_EQ(MachineGrading::grade(small).information, kUnknownMayWork);
    // Reporting the 32 MB turns the same case into the ordinary may-work text.
    small.videoMemory = 32;
    small.videoMemoryKnown = true;
    EXPECT_EQ(MachineGrading::grade(small).information, kMayWork);
}

TEST(MachineGrading, FailedRequirementsMakeTheTotalLowButTheVerdictStillComesFromVideoMemory)
{
    // A G3 fails its requirement, but with image support the video memory's verdict replaces the text.
    const MachineGrading g3 = MachineGrading::grade(machine(G3, 2048, 256));
    EXPECT_TRUE(g3.failed);
    EXPECT_EQ(g3.processor, Grade::Low);
    // Level 4 comes from the 256 MB of video memory as on any machine with more than 160 MB; only
    // the total is pulled down to Low by the failure.
    EXPECT_EQ(g3.settingsLevel, 4);
    EXPECT_EQ(g3.information, kOptimal);
    EXPECT_EQ(g3.total, Grade::Low);

    MachineFacts oldSystem = machine(IntelCpu, 2048, 256);
    // Minor 3 fails the system check, while minor 4 and the default 12 pass.
    oldSystem.osMinorVersion = 3;
    const MachineGrading os = MachineGrading::grade(oldSystem);
    EXPECT_EQ(os.system, Grade::Low);
    EXPECT_TRUE(os.failed);
    EXPECT_EQ(os.total, Grade::Low);
    oldSystem.osMinorVersion = 4;
    EXPECT_EQ(MachineGrading::grade(oldSystem).system, Grade::High);

    // Without image support the level stays 4 and the requirement text stands.
    MachineFacts noImages = machine(IntelCpu, 2048, 32);
    noImages.coreImageSupported = false;
    const MachineGrading g = MachineGrading::grade(noImages);
    EXPECT_EQ(g.imageSupport, Grade::Low);
    EXPECT_TRUE(g.failed);
    // With 32 MB and 2048 MB this machine would otherwise be level 2. It stays 4 here, so video
    // memory sets neither the level nor the text when image support is missing.
    EXPECT_EQ(g.settingsLevel, 4);
    EXPECT_EQ(g.information, "Vistrel requires a Core-Image compatible video card, unfortunately that means that you "
                             "probably can't run this software");
    EXPECT_EQ(g.total, Grade::Low);
}

TEST(MachineGrading, ImageNames)
{
    EXPECT_STREQ(MachineGrading::imageName(Grade::Low), "SettingsLow.tif");
    EXPECT_STREQ(MachineGrading::imageName(Grade::Medium), "SettingsMedium.tif");
    EXPECT_STREQ(MachineGrading::imageName(Grade::High), "SettingsHigh.tif");
    // Unchanged has no picture and gives an empty string rather than a null pointer, since
    // EXPECT_STREQ tells those apart.
    EXPECT_STREQ(MachineGrading::imageName(Grade::Unchanged), "");
}
