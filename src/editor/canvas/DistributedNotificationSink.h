#pragma once
// The editor's notifications on the session bus: DistributedNotificationCenter::defaultCenter().
// Without a session bus posts go nowhere (the centre says so once in the log).
#include "editor/canvas/NotificationSink.h"

namespace vistrel {

class DistributedNotificationSink : public NotificationSink {
public:
    void post(const std::string &name, const Value &userInfo) override;
};

} // namespace vistrel
