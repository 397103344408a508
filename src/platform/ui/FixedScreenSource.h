#pragma once
// A screen source with a list set by hand, for tests and tools that have no display.
// Thread safety: every function may be called from any thread.
#include "platform/ui/ScreenSource.h"

#include <memory>
#include <mutex>

namespace vistrel {

class FixedScreenSource : public ScreenSource {
public:
    struct Entry {
        KyScreen screen;
        std::optional<std::string> desktopPicture;
    };

    FixedScreenSource() = default;
    explicit FixedScreenSource(std::vector<Entry> entries);

    void setEntries(std::vector<Entry> entries);

    std::vector<KyScreen> screens() const override;
    // The picture of the first entry with the screen's number.
    std::optional<std::string> desktopPicturePath(const KyScreen &screen) const override;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace vistrel
