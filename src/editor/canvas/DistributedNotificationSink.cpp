/*
 * Forwards each notification, with its name and user info unchanged, to the default distributed
 * notification centre.
 */
#include "editor/canvas/DistributedNotificationSink.h"

#include "platform/ui/DistributedNotificationCenter.h"

namespace vistrel {

void DistributedNotificationSink::post(const std::string &name, const Value &userInfo)
{
    DistributedNotificationCenter::defaultCenter().postNotificationName(name, userInfo);
}

} // namespace vistrel
