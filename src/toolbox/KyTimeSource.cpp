/*
 * Answers now() from the latest installed KyManualTime, else the system clock; each manual clock
 * swaps itself into one atomic pointer and puts its predecessor back when destroyed.
 */
#include "toolbox/KyTimeSource.h"

#include <chrono>

namespace vistrel {

namespace {
std::atomic<KyManualTime *> g_manual{nullptr};
}

double KyTimeSource::now()
{
    if (KyManualTime *m = g_manual.load())
        return m->now();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

KyManualTime::KyManualTime(double start) : now_(start), previous_(g_manual.exchange(this)) {}

KyManualTime::~KyManualTime()
{
    g_manual.store(previous_);
}

} // namespace vistrel
