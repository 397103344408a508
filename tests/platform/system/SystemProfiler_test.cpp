// The machine's facts read from fixture /proc and /sys trees, as the profile queries see them.
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/system/KySystemInfo.h"
#include "platform/system/SystemProfiler.h"
#include "support/FixtureTree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>

using namespace vistrel;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// An x86 cpuinfo: one block per hardware thread, with the topology lines.
std::string x86CpuInfo(int packages, int cores, int threads, const std::string &model, const std::string &mhz)
{
    // The loops run packages × threads × cores blocks. Within a package the core id repeats once
    // per hardware thread and siblings is cores × threads. So (1, 4, 2) gives 8 processor blocks
    // over 4 distinct core ids in one physical id, which the laptop case expects as cores=4
    // processors=1.
    std::string text;
    int n = 0;
    for (int p = 0; p < packages; ++p)
        for (int t = 0; t < threads; ++t)
            for (int c = 0; c < cores; ++c)
                text += formatC("processor\t: %d\nvendor_id\t: Some\nmodel name\t: %s\ncpu MHz\t\t: %s\n"
                                "physical id\t: %d\nsiblings\t: %d\ncore id\t\t: %d\ncpu cores\t: %d\n\n",
                                n++, model.c_str(), mhz.c_str(), p, cores * threads, c, cores);
    return text;
}

// An arm64 cpuinfo: no model name, no speed, no topology.
std::string armCpuInfo(int processors)
{
    std::string text;
    for (int n = 0; n < processors; ++n)
        text += formatC("processor\t: %d\nBogoMIPS\t: 108.00\nFeatures\t: fp asimd evtstrm crc32 cpuid\n"
                        "CPU implementer\t: 0x41\nCPU part\t: 0xd08\n\n", n);
    return text;
}

std::string memInfo(long long kilobytes)
{
    // MemTotal is in kB and is read as whole MB. 16318712 / 1024 = 15936.2 gives memory=15936, and
    // 3884456 / 1024 gives 3793.
    return formatC("MemTotal:       %lld kB\nMemFree:         1234567 kB\nMemAvailable:    2345678 kB\n", kilobytes);
}

std::string opt(const std::optional<std::string> &text)
{
    // Prints "(nil)" for an absent value, so the expected lines can state absence.
    return text ? *text : "(nil)";
}

// Everything the programs ask of a profile, as one line.
std::string summary(const KySystemProfile &p)
{
    // The screens count is the size of the first display item's driver list, because screens
    // become drivers there.
    const Value &items = p.dictionary().get("SPDisplaysDataType").get("_items");
    return formatC("cores=%d processors=%d speed=%d cpu=%s arch=%s intel=%d memory=%d machine=%s model=%s | "
                   "vendor=%s video=%s vram=%d%s screens=%zu",
                   p.numberOfCores(), p.numberOfProcessors(), p.processorSpeed(), p.cpuType().c_str(),
                   opt(p.cpuArchitecture()).c_str(), p.intel(), p.mainMemory(), p.machineName().c_str(), opt(p.machineModel()).c_str(),
                   opt(p.videoVendor()).c_str(), opt(p.videoModel()).c_str(), p.videoMemory(),
                   p.videoMemoryKnown() ? "" : "(unknown)", items.at(0).get("spdisplays_ndrvs").size());
}

// One fixture machine: the files written under the tree, the screens the application reports, and
// the single summary line its profile must give.
struct Machine {
    const char *name;
    Files files;
    std::vector<SystemProfiler::Screen> screens;
    const char *expected;
};

// Speed uses cpu0's base_frequency in kHz when present (1900000 gives 1900, not the 800 MHz in
// cpuinfo). Otherwise it uses cpuinfo_max_freq (3800000 gives 3800). With no cpufreq at all it
// uses the cpuinfo MHz, truncated (2800.123 gives 2800).
std::vector<Machine> machines()
{
    // Video is the adapter's driver followed by its vendor:device ids without "0x". The renderD128
    // node is not counted as a card. VRAM comes from mem_info_vram_total in bytes (17163091968 /
    // 1048576 = 16368) and is otherwise unknown. The arm board has no topology, so each of its 4
    // processors counts as its own package. Its model string ends in a NUL that must not reach the
    // name. The server's run of spaces in the model collapses to one. A vendor id with no known
    // name is shown raw.
    return {
        {"intel laptop",
         {{"proc/cpuinfo", x86CpuInfo(1, 4, 2, "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz", "800.017")},
          {"proc/meminfo", memInfo(16318712)},
          {"proc/sys/kernel/arch", "x86_64\n"},
          {"sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "1900000\n"},
          {"sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4200000\n"},
          {"sys/class/dmi/id/product_name", "20KHCTO1WW\n"},
          {"sys/class/dmi/id/product_version", "ThinkPad X1 Carbon 6th\n"},
          {"sys/class/drm/card0/device/vendor", "0x8086\n"},
          {"sys/class/drm/card0/device/device", "0x5917\n"},
          {"sys/class/drm/card0/device/boot_vga", "1\n"},
          {"sys/class/drm/card0/device/uevent", "DRIVER=i915\nPCI_CLASS=30000\nPCI_ID=8086:5917\n"},
          {"sys/class/drm/card0-eDP-1/status", "connected\n"},
          {"sys/class/drm/renderD128/device/vendor", "0x8086\n"}},
         {{"eDP-1", 2560, 1440}, {"HDMI-1", 1920, 1080}},
         "cores=4 processors=1 speed=1900 cpu=Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz arch=x86_64 intel=1 "
         "memory=15936 machine=20KHCTO1WW model=ThinkPad X1 Carbon 6th | vendor=Intel "
         "video=i915 (8086:5917) vram=0(unknown) screens=2"},
        // The firmware's simple frame buffer is card0; the adapter the machine booted on comes first.
        {"amd desktop",
         {{"proc/cpuinfo", x86CpuInfo(1, 8, 2, "AMD Ryzen 7 5800X 8-Core Processor", "2200.000")},
          {"proc/meminfo", memInfo(32768000)},
          {"proc/sys/kernel/arch", "x86_64\n"},
          {"sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3800000\n"},
          {"sys/class/drm/card0/device/uevent", "DRIVER=simple-framebuffer\n"},
          {"sys/class/drm/card1/device/vendor", "0x1002\n"},
          {"sys/class/drm/card1/device/device", "0x73bf\n"},
          {"sys/class/drm/card1/device/boot_vga", "1\n"},
          {"sys/class/drm/card1/device/mem_info_vram_total", "17163091968\n"},
          {"sys/class/drm/card1/device/uevent", "DRIVER=amdgpu\n"}},
         {{"DP-1", 3840, 2160}},
         "cores=8 processors=1 speed=3800 cpu=AMD Ryzen 7 5800X 8-Core Processor arch=x86_64 intel=0 memory=32000 "
         "machine=Unknown machine name model=(nil) | vendor=AMD video=amdgpu (1002:73bf) vram=16368 screens=1"},
        {"arm board",
         {{"proc/cpuinfo", armCpuInfo(4) + "Hardware\t: BCM2835\nRevision\t: c03111\n"},
          {"proc/meminfo", memInfo(3884456)},
          {"proc/sys/kernel/arch", "aarch64\n"},
          {"sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B Rev 1.1\0", 31)},
          {"sys/class/drm/card0/device/uevent", "DRIVER=vc4-drm\nOF_NAME=gpu\n"}},
         {},
         "cores=4 processors=4 speed=0 cpu=Unknown CPU type arch=aarch64 intel=0 memory=3793 "
         "machine=Raspberry Pi 4 Model B Rev 1.1 model=(nil) | vendor=(nil) video=vc4-drm vram=0(unknown) screens=0"},
        {"headless server",
         {{"proc/cpuinfo", x86CpuInfo(2, 2, 1, "Intel(R) Xeon(R) CPU   E5-2680 v2 @ 2.80GHz", "2800.123")},
          {"proc/meminfo", memInfo(67108864)}},
         {},
         "cores=4 processors=2 speed=2800 cpu=Intel(R) Xeon(R) CPU E5-2680 v2 @ 2.80GHz arch=(nil) intel=1 memory=65536 "
         "machine=Unknown machine name model=(nil) | vendor=(nil) video=Unknown vram=0(unknown) screens=0"},
        // No adapter in the kernel but a screen from the application: the screen still shows.
        {"virtual machine",
         {{"proc/cpuinfo", x86CpuInfo(1, 1, 1, "QEMU Virtual CPU version 2.5+", "2294.608")},
          {"proc/meminfo", memInfo(2097152)},
          {"sys/class/drm/card0/device/vendor", "0x1af4\n"},
          {"sys/class/drm/card0/device/device", "0x1050\n"},
          {"sys/class/drm/card0/device/uevent", "DRIVER=virtio-pci\n"}},
         {{"Virtual-1", 1280, 800}},
         "cores=1 processors=1 speed=2294 cpu=QEMU Virtual CPU version 2.5+ arch=(nil) intel=0 memory=2048 "
         "machine=Unknown machine name model=(nil) | vendor=0x1af4 video=virtio-pci (1af4:1050) vram=0(unknown) screens=1"},
    };
}

// Points the proc and sys roots at folders of the fixture tree. The screens are captured by value,
// so the callback still holds them after the caller's vector is gone.
SystemProfiler::Sources sourcesFor(const FixtureTree &tree, std::vector<SystemProfiler::Screen> screens)
{
    SystemProfiler::Sources sources;
    sources.procRoot = tree.path("proc");
    sources.sysRoot = tree.path("sys");
    sources.osReleaseFiles = {tree.path("etc/os-release")};
    sources.screens = [screens] { return screens; };
    return sources;
}

} // namespace

TEST(SystemProfiler, machinesFromFixtureTrees)
{
    for (const Machine &machine : machines()) {
        SCOPED_TRACE(machine.name);
        FixtureTree tree;
        tree.files(machine.files);
        // A fresh tree per machine; the report must exist and is parsed back with fromReport, so
        // profiler output and profile queries are checked together.
        auto report = SystemProfiler(sourcesFor(tree, machine.screens)).report();
        ASSERT_TRUE(report);
        EXPECT_EQ(summary(KySystemProfile::fromReport(*report)), machine.expected);
    }
}

TEST(SystemProfiler, screensCarryResolutionAndCoreImageSupport)
{
    FixtureTree tree;
    tree.files(machines()[0].files);
    // The laptop fixture's two screens become two driver entries on the first display item, in the
    // order the screens were given.
    auto report = SystemProfiler(sourcesFor(tree, machines()[0].screens)).report();
    ASSERT_TRUE(report);
    const KySystemProfile profile = KySystemProfile::fromReport(*report);
    const Value &drivers = profile.dictionary().get("SPDisplaysDataType").get("_items").at(0).get("spdisplays_ndrvs");
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers.at(1).get("_name").stringValue(), "HDMI-1");
    EXPECT_EQ(drivers.at(1).get("spdisplays_resolution").stringValue(), "1920 x 1080");
    EXPECT_EQ(drivers.at(1).get("spdisplays_coreimage").stringValue(), "spdisplays_supported");
}

// Facts that cannot be read give no profile at all, never a machine of zeros.
TEST(SystemProfiler, unreadableFactsGiveNoReport)
{
    const std::string cpus = x86CpuInfo(1, 2, 1, "Intel(R) Core(TM)2 Duo", "2400.000");
    const struct {
        const char *name;
        Files files;
    } cases[] = {
        {"nothing readable", {}},
        {"no meminfo", {{"proc/cpuinfo", cpus}}},
        {"no cpuinfo", {{"proc/meminfo", memInfo(4194304)}}},
        {"cpuinfo without processors", {{"proc/cpuinfo", "garbage\n\n"}, {"proc/meminfo", memInfo(4194304)}}},
        {"meminfo without total", {{"proc/cpuinfo", cpus}, {"proc/meminfo", "MemFree: 1 kB\n"}}},
        {"meminfo total not a number", {{"proc/cpuinfo", cpus}, {"proc/meminfo", "MemTotal: lots\n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        tree.files(c.files);
        LogCapture log;
        // Each case must give no report and must log something explaining why.
        EXPECT_FALSE(SystemProfiler(sourcesFor(tree, {})).report());
        EXPECT_FALSE(log.lines().empty());
    }
}

TEST(SystemProfiler, distributionName)
{
    // PRETTY_NAME wins. Otherwise NAME and VERSION are joined by a space, with single or double
    // quotes removed, backslash escapes undone, and comment lines skipped. The second file is read
    // when the first is missing, and with neither the answer is "Linux".
    const struct {
        const char *name;
        Files files;
        const char *expected;
    } cases[] = {
        {"pretty name", {{"etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
                                            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"}},
         "Debian GNU/Linux 12 (bookworm)"},
        {"name and version", {{"etc/os-release", "# comment\nNAME='Some Linux'\nVERSION=\"1.0 \\\"Q\\\"\"\n"}},
         "Some Linux 1.0 \"Q\""},
        {"name only", {{"etc/os-release", "NAME=Plain\n"}}, "Plain"},
        {"second file", {{"usr/lib/os-release", "PRETTY_NAME=\"Fallback OS\"\n"}}, "Fallback OS"},
        {"none", {}, "Linux"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        tree.files(c.files);
        SystemProfiler::Sources sources;
        // The list order is the lookup order.
        sources.osReleaseFiles = {tree.path("etc/os-release"), tree.path("usr/lib/os-release")};
        EXPECT_EQ(SystemProfiler(sources).distributionName(), c.expected);
    }
}

namespace {

bool waitFor(const std::atomic<bool> &flag)
{
    QElapsedTimer timer;
    timer.start();
    // Turns the event loop in 20 ms slices for at most 10 s, so a completion queued to the main
    // thread can run while the flag is polled.
    while (!flag && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return flag;
}

} // namespace

// A load with a completion runs on a worker thread and hands the completion to the main thread;
// a later load from an unreadable tree leaves no profile behind.
TEST(KySystemInfo, loadsOnWorkerAndReplacesProfileAsAWhole)
{
    FixtureTree machine;
    machine.files(machines()[0].files);
    machine.file("etc/os-release", "PRETTY_NAME=\"Fixture OS 1\"\n");
    KySystemInfo::setSources(sourcesFor(machine, machines()[0].screens));

    std::atomic<bool> done = false;
    bool onMain = false;
    KySystemInfo::preloadSystemProfileWithDoneSelectorSystemAndDisplayOnly(
        [&] {
            onMain = isMainThread();
            done = true;
        },
        true);
    // The completion is delivered to the main thread, so the test must turn the event loop while
    // it waits.
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(KySystemInfo::hasSystemProfile());
    EXPECT_EQ(KySystemInfo::numberOfCores(), 4);
    EXPECT_EQ(KySystemInfo::processorSpeed(), 1900);
    EXPECT_EQ(KySystemInfo::cpuType(), "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz");
    EXPECT_TRUE(KySystemInfo::intel());
    EXPECT_EQ(KySystemInfo::videoVendor(), "Intel");
    // Supported because the laptop fixture's screens are marked supported in its display drivers.
    EXPECT_TRUE(KySystemInfo::videoCoreImageSupported());
    EXPECT_EQ(KySystemInfo::distributionName(), "Fixture OS 1");

    FixtureTree broken;
    KySystemInfo::setSources(sourcesFor(broken, {}));
    LogCapture log;
    KySystemInfo::preloadSystemProfileWithDoneSelector(nullptr); // loads on this thread
    // The failed load removes the laptop profile loaded above rather than keeping it.
    EXPECT_FALSE(KySystemInfo::hasSystemProfile());
    EXPECT_TRUE(log.contains("No system profile"));
    EXPECT_EQ(KySystemInfo::numberOfCores(), 0);
    EXPECT_EQ(KySystemInfo::mainMemory(), 0);
    // With no profile, cpuType and videoModel give nullopt, unlike the text fallbacks a
    // KySystemProfile gives.
    EXPECT_EQ(KySystemInfo::cpuType(), std::nullopt);
    EXPECT_EQ(KySystemInfo::videoModel(), std::nullopt);
    EXPECT_FALSE(KySystemInfo::videoCoreImageSupported());
    EXPECT_EQ(KySystemInfo::distributionName(), "Linux");
    KySystemInfo::setSources({});
}
