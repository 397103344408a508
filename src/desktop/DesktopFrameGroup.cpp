/*
 * Collects one frame per joined member and puts them all on screen in a single later turn of the
 * main loop. Each frameReady or leave re-checks the group. Once no member is still waiting and at
 * least one holds a frame, one showAll is queued through a weak pointer, so a group released
 * before then shows nothing. After showAll or abandon, the group refuses every further call.
 */
#include "desktop/DesktopFrameGroup.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace vistrel {

namespace {
// Shared by all groups.
std::function<void(std::size_t)> afterShowHook; // tests only
} // namespace

void DesktopFrameGroup::setAfterShowForTesting(std::function<void(std::size_t shown)> hook)
{
    afterShowHook = std::move(hook);
}

std::size_t DesktopFrameGroup::join()
{
    members_.push_back(Member{});
    // A member's number is its index. Members are only appended until the group ends, so numbers
    // are never reused.
    return members_.size() - 1;
}

bool DesktopFrameGroup::frameReady(std::size_t member, Show show)
{
    // Refused for an ended group, an unknown number, or a member that has left.
    if (ended_ || member >= members_.size() || !members_[member].waiting)
        return false;
    members_[member].show = std::move(show);
    showWhenComplete();
    return true;
}

void DesktopFrameGroup::leave(std::size_t member)
{
    if (ended_ || member >= members_.size())
        return;
    members_[member] = Member{false, {}};
    showWhenComplete();
}

void DesktopFrameGroup::abandon()
{
    ended_ = true;
    members_.clear();
}

void DesktopFrameGroup::showWhenComplete()
{
    const bool complete = std::all_of(members_.begin(), members_.end(),
                                      [](const Member &m) { return !m.waiting || m.show; });
    const bool any = std::any_of(members_.begin(), members_.end(), [](const Member &m) { return bool(m.show); });
    // `any` keeps a group whose members all left from queuing an empty show. `showQueued_` keeps a
    // later frame from queuing a second one. Example: three members, two with frames and one left:
    // complete and any are both true, so one show is queued.
    if (!complete || !any || showQueued_)
        return;
    showQueued_ = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
            if (const auto group = weak.lock())
                group->showAll();
        },
        Qt::QueuedConnection);
}

void DesktopFrameGroup::showAll()
{
    if (ended_)
        return;
    ended_ = true;
    // Taken out first: a show may make its window draw again, which must not reach this group.
    std::vector<Member> members = std::exchange(members_, {});
    std::size_t shown = 0;
    for (Member &m : members) {
        if (m.show) {
            m.show();
            ++shown;
        }
    }
    if (afterShowHook)
        afterShowHook(shown);
}

} // namespace vistrel
