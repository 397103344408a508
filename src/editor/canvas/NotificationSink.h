#pragma once
// Where the editor's notifications go: the session bus's notification centre in the program
// (DistributedNotificationSink), a recorder in tests.
//
// Thread safety: post() may be called from any thread.
#include "platform/foundation/Value.h"

#include <string>

namespace vistrel {

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // Posts `name` with `userInfo` (null for none, else a dictionary), fire-and-forget.
    virtual void post(const std::string &name, const Value &userInfo) = 0;
};

} // namespace vistrel
