/*
 * Counts problems by kind under a mutex and logs one line per kind on flush() or on destruction,
 * capping the distinct kinds so the log stays bounded.
 */
#include "platform/foundation/ProblemTally.h"

#include "platform/base/Log.h"

namespace vistrel {

namespace {

constexpr const char *kOtherKinds = "other problems";

} // namespace

ProblemTally::ProblemTally(std::string prefix, std::string noun) : prefix_(std::move(prefix)), noun_(std::move(noun))
{
}

ProblemTally::~ProblemTally() { flush(); }

void ProblemTally::add(std::string_view kind, std::string_view example)
{
    std::lock_guard lock(mutex_);
    for (Kind &k : kinds_)
        if (k.text == kind) {
            ++k.count;
            return;
        }
    // Once 63 kinds are held, the next new kind opens the "other problems" line (count 0, raised
    // to 1, its example kept); every later new kind only raises that count.
    if (kinds_.size() + 1 >= kMaxKinds) {
        if (kinds_.size() + 1 == kMaxKinds)
            kinds_.push_back({kOtherKinds, 0, std::string(example.substr(0, kMaxExampleBytes))});
        ++kinds_.back().count;
        return;
    }
    kinds_.push_back({std::string(kind), 1, std::string(example.substr(0, kMaxExampleBytes))});
}

void ProblemTally::flush()
{
    std::vector<Kind> kinds;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and logged without it, so add() on other threads goes on into
        // an empty list meanwhile.
        kinds.swap(kinds_);
    }
    for (const Kind &k : kinds)
        Log::logf("%s%zu %s%s: %s (the first: %s)", prefix_.c_str(), k.count, noun_.c_str(), k.count == 1 ? "" : "s",
                  k.text.c_str(), k.example.c_str());
}

std::size_t ProblemTally::count() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Kind &k : kinds_)
        n += k.count;
    return n;
}

} // namespace vistrel
