#pragma once
// System facts for the programs: the system release and, from a system profile loaded once, the
// machine's processors, memory and video adapter. Class operations only.
//
// Release: the suite's release checks were written for Mac OS X releases. On Linux they answer as
// the newest release the suite knows (Darwin 16, Mac OS X 10.12), so every "newer than" check is
// true and no legacy path is taken; distributionName() names the real system for display.
//
// Profile: built from the kernel and the application's screens (SystemProfiler) in the shape of a
// system profiler report (KySystemProfile). A load replaces the profile held as a whole; when the
// machine's facts cannot be read no profile is held, so hasSystemProfile() is false and the caller
// can say that no system information could be found. Every hardware query answers 0, nullopt or
// false at once while no profile is held.
//
// Thread safety: the release operations and the queries may be called from any thread. A load with
// a completion runs on a detached thread of its own and hands the completion to the main thread
// without waiting; read the facts after that completion.
#include "platform/system/KyOsRelease.h"
#include "platform/system/KySystemProfile.h"
#include "platform/system/SystemProfiler.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class KySystemInfo {
public:
    KySystemInfo() = delete;

    // The release components ("16", "0", "0").
    static std::vector<std::string> darwinKernelVerion();
    static KyOsRelease release();
    static int osMajorVersion();
    static int osMinorVersion();
    static int osRevision();
    static int osRevisionFix();
    static bool isPreJaguar();
    static bool isJaguar();
    static bool isPanther();
    static bool isTiger();
    static bool isLeopard();
    static bool isPostLeopard();
    static bool isSnowLeopard();
    static bool isLion();
    static bool isMountainLion();
    static bool isMavericks();
    static bool isYosemite();
    static bool isElCapitan();
    static bool isPostYosemite();
    static bool isPostSnowLeopard();
    static bool isPreSierra();
    static bool isSierra();
    // The Linux distribution's name, for display ("Debian GNU/Linux 12 (bookworm)").
    static std::string distributionName();

    // With a completion: loads on the toolkit's shared thread pool (waited for when the
    // application goes), then runs `done` on the main thread
    // without waiting. Without one: loads on the caller's thread and returns when the new profile
    // (or its absence) is in place. `systemAndDisplayOnly` asks for the hardware and display facts
    // only; those are all the facts gathered here, so both loads give the same profile.
    static void preloadSystemProfileWithDoneSelectorSystemAndDisplayOnly(std::function<void()> done,
                                                                         bool systemAndDisplayOnly);
    static void preloadSystemProfileWithDoneSelector(std::function<void()> done);
    static void loadSystemProfile(bool systemAndDisplayOnly, std::function<void()> done = {});
    static bool hasSystemProfile();
    // The profile held, or null.
    static std::shared_ptr<const KySystemProfile> systemProfile();

    static int numberOfCores();
    static int numberOfProcessors();
    static int processorSpeed(); // MHz
    static std::optional<std::string> cpuType();
    static std::optional<std::string> cpuArchitecture();
    static std::optional<std::string> machineName();
    static std::optional<std::string> machineModel();
    static bool powerPC();
    static bool powerPCG3();
    static bool powerPCG4();
    static bool powerPCG5();
    static bool intel();
    static int mainMemory(); // MB
    static std::optional<std::string> videoVendor();
    static std::optional<std::string> videoModel();
    static bool videoMemoryIntegratedShared();
    static int videoMemory(); // MB
    // False when the video adapter's memory is not told by the kernel (videoMemory() is then 0).
    static bool videoMemoryKnown();
    static bool videoCoreImageSupported();

    // Where the facts are read from; the programs keep the default, tests point it at fixtures.
    static void setSources(SystemProfiler::Sources sources);
};

} // namespace vistrel
