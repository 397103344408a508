#include "platform/foundation/ProgramEnd.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"

#include <QCoreApplication>

#include <mutex>
#include <utility>
#include <vector>

namespace vistrel {

namespace {

struct Ends {
    std::vector<std::function<void()>> stops;
    std::mutex mutex; // guards `begun`, `handed` and `handedJoined` for the other threads
    bool begun = false;
    std::vector<std::thread> handed; // threads joinFromMain() was given, not joined yet
    bool handedJoined = false;       // run() has joined them: none is taken any more
};

// Never destroyed: a part may be added or asked about while the statics are destroyed.
Ends &ends()
{
    static Ends *e = new Ends;
    return *e;
}

// On the main thread: joins the threads handed over so far; with `last`, takes none afterwards.
void joinHanded(bool last)
{
    Ends &e = ends();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(e.mutex);
        threads.swap(e.handed);
        e.handedJoined = e.handedJoined || last;
    }
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

void ProgramEnd::joinFromMain(std::thread thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() != std::this_thread::get_id()) {
        thread.join();
        return;
    }
    Ends &e = ends();
    {
        std::lock_guard lock(e.mutex);
        if (!e.handedJoined)
            e.handed.push_back(std::move(thread));
    }
    if (thread.joinable()) {
        Log::write("A thread was let go after the program's end: it ends on its own");
        thread.detach();
        return;
    }
    // Without an application object there is no loop to join it on: run() does.
    if (QCoreApplication::instance())
        runOnMain([] { joinHanded(false); }, false);
}

std::size_t ProgramEnd::threadsToJoin()
{
    Ends &e = ends();
    std::lock_guard lock(e.mutex);
    return e.handed.size();
}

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
    joinHanded(true);
}

bool ProgramEnd::begun()
{
    Ends &e = ends();
    std::lock_guard lock(e.mutex);
    return e.begun;
}

} // namespace vistrel
