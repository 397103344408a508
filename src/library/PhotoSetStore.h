#pragma once
// Internal to PhotoSet: the class-level state shared by all PhotoSet objects of the program. One
// mutex guards all of it; it is held only while the maps are read or changed, never during file
// work, and no other lock is taken while it is held.
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Value.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vistrel {

class PhotoSet;
class Timer;

struct PhotoSetStore {
    std::mutex mutex;
    bool initialised = false;
    // "<set id>,<display-set string>" -> the object loaded for it.
    std::map<std::string, std::shared_ptr<PhotoSet>> cache;
    // The same key -> time of the set's last change, on the clock of Scheduler::current().
    std::map<std::string, Scheduler::TimePoint> dirty;
    // The keys of marked sets whose last save failed (a full disk, a read-only store): they stay
    // marked and cached until a save succeeds.
    std::set<std::string> failed;
    std::shared_ptr<Timer> timer;
    std::optional<Value> cachedIndex;
    // The sets the last PhotoSet::storePendingChanges let go of. One asked for again is taken back
    // when its files are still as it last read or wrote them (this program's own save), so a big
    // set is not read again after every save; another program's save makes it read afresh.
    std::map<std::string, std::shared_ptr<PhotoSet>> released;
    // PhotoSet::photoSetSummaries: per set id of the index, what its settings file told and that
    // file's stamp when it was read.
    struct SummaryRead {
        std::string stamp;
        std::string name;
        bool smart = false;
    };
    std::map<std::string, SummaryRead> summaries;

    static PhotoSetStore &shared();
    static std::string cacheKey(const std::string &photoSetId, const std::string &displaySet);
};

} // namespace vistrel
