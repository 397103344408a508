/*
 * Implements the StoreTest fixture's set-up and tear-down and the free helpers its tests share.
 * SetUp makes the fake clock current, clears the class-level photo-set caches, points the standard
 * defaults at the suite's domain, creates the support folder and installs one fixed screen;
 * TearDown undoes these, ending the clock's scope last. The file helpers wrap PropertyList and
 * FileUtils. forkChild and waitChild run a body in a separate process with its own clock and no
 * cached sets, and read back its status.
 */
#include "StoreTest.h"

#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KyMultiMonitor.h"
#include "library/PreferenceController.h"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace vistrel;

void StoreTest::SetUp()
{
    // The unique_ptr lets TearDown end this scope explicitly, after the caches that may schedule
    // saves on it are reset.
    useClock_ = std::make_unique<Scheduler::ScopedCurrent>(clock_);
    PhotoSet::resetCachingForTesting();
    UserDefaults::setStandardDomain(PreferenceController::kSuiteIdentifier);
    UserDefaults::resetStandard();
    FileUtils::makeDirectories(Paths::supportFolder());
    // The source must be installed before useScreens, which fills it and checks the result through
    // KyMultiMonitor.
    KyMultiMonitor::setScreenSource(screens_);
    useScreens(screenA());
}

void StoreTest::TearDown()
{
    PhotoSet::resetCachingForTesting();
    UserDefaults::resetStandard();
    KyMultiMonitor::setScreenSource(nullptr);
    useClock_.reset();
}

std::string StoreTest::support() const { return Paths::supportFolder(); }

std::string StoreTest::setFolder(const std::string &id) const { return support() + "/PhotoSet-" + id; }

std::string StoreTest::screenA() { return "DisplaySet-1[0.000000,0.000000][1280.000000,800.000000]"; }

std::string StoreTest::screenB()
{
    return "DisplaySet-1[0.000000,0.000000][1280.000000,800.000000]-2[1280.000000,0.000000][1920.000000,1080.000000]";
}

void StoreTest::useScreens(const std::string &displaySet)
{
    std::vector<FixedScreenSource::Entry> entries = {{KyScreen{1, KyRect(0, 0, 1280, 800), KyRect(0, 0, 1280, 800), "A"}, {}}};
    // Any string other than screenB() gives screen A alone; the assertion below then fails for an
    // unknown string.
    if (displaySet == screenB())
        entries.push_back({KyScreen{2, KyRect(1280, 0, 1920, 1080), KyRect(1280, 0, 1920, 1080), "B"}, {}});
    screens_->setEntries(entries);
    ASSERT_EQ(KyMultiMonitor::displaySetString(), displaySet);
}

std::optional<Value> read(const std::string &path) { return PropertyList::readFile(path); }

// A failed write counts as a test failure but lets the test go on.
void write(const std::string &path, const Value &v) { EXPECT_TRUE(PropertyList::writeFile(path, v)); }

void touch(const std::string &path, const std::string &content)
{
    FileUtils::writeFileAtomically(path, content);
}

bool exists(const std::string &path) { return FileUtils::exists(path); }

Value StoreTest::indexOnDisk() const
{
    std::optional<Value> v = read(support() + "/PhotoSetIndex.xml");
    return v ? *v : Value();
}

Value record(int id, const std::string &source, bool imported)
{
    Value r = Value::dictionary({{"id", Value(id)}, {"imported", Value(imported)}});
    // An empty source leaves the key out rather than storing an empty string.
    if (!source.empty())
        r.set("photosource", Value(source));
    return r;
}

pid_t forkChild(const std::function<int()> &body)
{
    // Flushed first so output buffered in the parent is not written again by the child.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child is a program of its own: it starts without this process's cached sets and
        // index, and with its own fake clock.
        FakeScheduler clock;
        Scheduler::ScopedCurrent use(clock);
        PhotoSet::resetCachingForTesting();
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        ::_exit(rc);
    }
    return pid;
}

int waitChild(pid_t pid)
{
    int status = 0;
    // Gives -1 both when the wait fails (for instance a pid of -1 from a failed fork) and when the
    // child was killed by a signal.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
