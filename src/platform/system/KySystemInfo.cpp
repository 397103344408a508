/*
 * Answers questions about the machine from one shared, cached system profile and a fixed kernel
 * release. Loading reads a report through a SystemProfiler made from the sources given to
 * setSources, then stores the resulting profile under the mutex. Each query copies the shared
 * pointer under that mutex and answers from the copy, falling back to 0, false or nullopt while no
 * profile is held. Release checks never touch the profile; they come from the kernel release
 * components alone.
 */
#include "platform/system/KySystemInfo.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"

#include <QThreadPool>

#include <mutex>

namespace vistrel {

namespace {

// Never destroyed: a detached load may still be running while the process exits.
struct State {
    std::mutex mutex;
    SystemProfiler::Sources sources;
    std::shared_ptr<const KySystemProfile> profile;
};

State &state()
{
    // The pointer is initialized once, even when threads race to the first call.
    static State *s = new State;
    return *s;
}

SystemProfiler profiler()
{
    std::lock_guard lock(state().mutex);
    // The profiler gets a copy of the sources taken under the lock, so a setSources during a load
    // affects only later loads.
    return SystemProfiler(state().sources);
}

template <typename T, typename Query>
T ask(Query query, T fallback)
{
    // The shared pointer keeps the profile alive for this query even if a load replaces it
    // meanwhile.
    auto profile = KySystemInfo::systemProfile();
    return profile ? T(query(*profile)) : fallback;
}

} // namespace

std::vector<std::string> KySystemInfo::darwinKernelVerion()
{
    // Always Darwin 16.0.0, so release() reads as 10.12.0: isSierra, isPostYosemite and
    // isPostLeopard are true, and isPreSierra is false.
    return {"16", "0", "0"};
}

KyOsRelease KySystemInfo::release()
{
    return KyOsRelease(darwinKernelVerion());
}

int KySystemInfo::osMajorVersion() { return release().majorVersion(); }
int KySystemInfo::osMinorVersion() { return release().minorVersion(); }
int KySystemInfo::osRevision() { return release().revision(); }
int KySystemInfo::osRevisionFix() { return release().revisionFix(); }
bool KySystemInfo::isPreJaguar() { return release().isPreJaguar(); }
bool KySystemInfo::isJaguar() { return release().isJaguar(); }
bool KySystemInfo::isPanther() { return release().isPanther(); }
bool KySystemInfo::isTiger() { return release().isTiger(); }
bool KySystemInfo::isLeopard() { return release().isLeopard(); }
bool KySystemInfo::isPostLeopard() { return release().isPostLeopard(); }
bool KySystemInfo::isSnowLeopard() { return release().isSnowLeopard(); }
bool KySystemInfo::isLion() { return release().isLion(); }
bool KySystemInfo::isMountainLion() { return release().isMountainLion(); }
bool KySystemInfo::isMavericks() { return release().isMavericks(); }
bool KySystemInfo::isYosemite() { return release().isYosemite(); }
bool KySystemInfo::isElCapitan() { return release().isElCapitan(); }
bool KySystemInfo::isPostYosemite() { return release().isPostYosemite(); }
bool KySystemInfo::isPostSnowLeopard() { return release().isPostSnowLeopard(); }
bool KySystemInfo::isPreSierra() { return release().isPreSierra(); }
bool KySystemInfo::isSierra() { return release().isSierra(); }

std::string KySystemInfo::distributionName()
{
    return profiler().distributionName();
}

void KySystemInfo::preloadSystemProfileWithDoneSelectorSystemAndDisplayOnly(std::function<void()> done,
                                                                             bool systemAndDisplayOnly)
{
    // Without a callback the profile is loaded at once on the caller's thread, which waits for it.
    if (!done) {
        loadSystemProfile(systemAndDisplayOnly);
        return;
    }
    // On the toolkit's shared pool, which the application waits for when it goes (before main
    // returns).
    QThreadPool::globalInstance()->start([systemAndDisplayOnly, done = std::move(done)]() mutable {
        loadSystemProfile(systemAndDisplayOnly, std::move(done));
    });
}

void KySystemInfo::preloadSystemProfileWithDoneSelector(std::function<void()> done)
{
    preloadSystemProfileWithDoneSelectorSystemAndDisplayOnly(std::move(done), false);
}

void KySystemInfo::loadSystemProfile(bool systemAndDisplayOnly, std::function<void()> done)
{
    (void)systemAndDisplayOnly;
    {
        // The profile held so far is forgotten before the new one is read.
        std::lock_guard lock(state().mutex);
        state().profile.reset();
    }
    std::shared_ptr<const KySystemProfile> profile;
    // The report is read with no lock held. profiler() takes the same mutex, which is not
    // recursive, and queries stay answerable with fallbacks meanwhile.
    if (auto report = profiler().report())
        profile = std::make_shared<const KySystemProfile>(KySystemProfile::fromReport(*report));
    else
        Log::logf("No system profile: the machine's facts could not be read");
    {
        std::lock_guard lock(state().mutex);
        state().profile = std::move(profile);
    }
    // done is handed to runOnMain only after the profile is stored, so it sees the new profile, or
    // none if the read failed.
    if (done)
        runOnMain(std::move(done), false);
}

bool KySystemInfo::hasSystemProfile()
{
    return systemProfile() != nullptr;
}

std::shared_ptr<const KySystemProfile> KySystemInfo::systemProfile()
{
    std::lock_guard lock(state().mutex);
    return state().profile;
}

// Each query reads the profile afresh, so two calls may answer from different profiles if a load
// ends between them.
int KySystemInfo::numberOfCores() { return ask<int>([](auto &p) { return p.numberOfCores(); }, 0); }
int KySystemInfo::numberOfProcessors() { return ask<int>([](auto &p) { return p.numberOfProcessors(); }, 0); }
int KySystemInfo::processorSpeed() { return ask<int>([](auto &p) { return p.processorSpeed(); }, 0); }

std::optional<std::string> KySystemInfo::cpuType()
{
    return ask<std::optional<std::string>>([](auto &p) { return p.cpuType(); }, std::nullopt);
}

std::optional<std::string> KySystemInfo::cpuArchitecture()
{
    return ask<std::optional<std::string>>([](auto &p) { return p.cpuArchitecture(); }, std::nullopt);
}

std::optional<std::string> KySystemInfo::machineName()
{
    return ask<std::optional<std::string>>([](auto &p) { return p.machineName(); }, std::nullopt);
}

std::optional<std::string> KySystemInfo::machineModel()
{
    return ask<std::optional<std::string>>([](auto &p) { return p.machineModel(); }, std::nullopt);
}

bool KySystemInfo::powerPC() { return ask<bool>([](auto &p) { return p.powerPC(); }, false); }
bool KySystemInfo::powerPCG3() { return ask<bool>([](auto &p) { return p.powerPCG3(); }, false); }
bool KySystemInfo::powerPCG4() { return ask<bool>([](auto &p) { return p.powerPCG4(); }, false); }
bool KySystemInfo::powerPCG5() { return ask<bool>([](auto &p) { return p.powerPCG5(); }, false); }
bool KySystemInfo::intel() { return ask<bool>([](auto &p) { return p.intel(); }, false); }
int KySystemInfo::mainMemory() { return ask<int>([](auto &p) { return p.mainMemory(); }, 0); }

std::optional<std::string> KySystemInfo::videoVendor()
{
    return ask<std::optional<std::string>>([](auto &p) { return p.videoVendor(); }, std::nullopt);
}

std::optional<std::string> KySystemInfo::videoModel()
{
    return ask<std::optional<std::string>>([](auto &p) { return p.videoModel(); }, std::nullopt);
}

bool KySystemInfo::videoMemoryIntegratedShared()
{
    return ask<bool>([](auto &p) { return p.videoMemoryIntegratedShared(); }, false);
}

int KySystemInfo::videoMemory() { return ask<int>([](auto &p) { return p.videoMemory(); }, 0); }
bool KySystemInfo::videoMemoryKnown() { return ask<bool>([](auto &p) { return p.videoMemoryKnown(); }, false); }

bool KySystemInfo::videoCoreImageSupported()
{
    // isPostLeopard() is true for the fixed release. It is asked inside the lambda, after
    // systemProfile() has already released the lock.
    return ask<bool>([](auto &p) { return p.videoCoreImageSupported(isPostLeopard()); }, false);
}

void KySystemInfo::setSources(SystemProfiler::Sources sources)
{
    std::lock_guard lock(state().mutex);
    // Takes effect for profilers made after this call; a load already under way keeps the sources
    // it copied.
    state().sources = std::move(sources);
}

} // namespace vistrel
