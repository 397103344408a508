/*
 * Keeps a hand-set list of entries behind one mutex, so setEntries() may replace it while other
 * threads read; screens() copies out the screens in list order.
 */
#include "platform/ui/FixedScreenSource.h"

namespace vistrel {

FixedScreenSource::FixedScreenSource(std::vector<Entry> entries) : entries_(std::move(entries)) {}

void FixedScreenSource::setEntries(std::vector<Entry> entries)
{
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

std::vector<KyScreen> FixedScreenSource::screens() const
{
    std::lock_guard lock(mutex_);
    std::vector<KyScreen> out;
    out.reserve(entries_.size());
    for (const Entry &e : entries_)
        out.push_back(e.screen);
    return out;
}

std::optional<std::string> FixedScreenSource::desktopPicturePath(const KyScreen &screen) const
{
    std::lock_guard lock(mutex_);
    for (const Entry &e : entries_) {
        // Only the number is compared, so a screen whose frames or name differ still finds the
        // entry's picture.
        if (e.screen.number == screen.number)
            return e.desktopPicture;
    }
    return std::nullopt;
}

} // namespace vistrel
