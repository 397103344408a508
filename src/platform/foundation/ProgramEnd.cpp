#include "platform/foundation/ProgramEnd.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vistrel {

namespace {

struct Ends {
    std::vector<std::function<void()>> stops;
    std::mutex mutex; // guards `begun` for the other threads
    bool begun = false;
};

// Never destroyed: a part may be added or asked about while the statics are destroyed.
Ends &ends()
{
    static Ends *e = new Ends;
    return *e;
}

} // namespace

void ProgramEnd::add(std::function<void()> stop)
{
    if (!stop)
        return;
    if (begun()) {
        stop();
        return;
    }
    ends().stops.push_back(std::move(stop));
}

void ProgramEnd::run()
{
    Ends &e = ends();
    {
        std::lock_guard lock(e.mutex);
        if (e.begun)
            return;
        e.begun = true;
    }
    // A stop may add another (it then runs at once).
    std::vector<std::function<void()>> stops;
    stops.swap(e.stops);
    for (auto it = stops.rbegin(); it != stops.rend(); ++it)
        (*it)();
}

bool ProgramEnd::begun()
{
    Ends &e = ends();
    std::lock_guard lock(e.mutex);
    return e.begun;
}

} // namespace vistrel
