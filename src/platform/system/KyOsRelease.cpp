/*
 * Turns Darwin version components into a release value: minor is the first component minus 4, and
 * every predicate compares that minor while major stays 10.
 */
#include "platform/system/KyOsRelease.h"

#include "platform/base/Format.h"

namespace vistrel {

namespace {

int component(const std::vector<std::string> &components, size_t index)
{
    return index < components.size() ? static_cast<int>(parseLeadingInteger(components[index])) : 0;
}

} // namespace

KyOsRelease::KyOsRelease(std::vector<std::string> components) : components_(std::move(components))
{
    // Darwin "16" gives minor 12. Without the emptiness check, a missing first component would
    // read as 0 and give -4.
    minor_ = components_.empty() ? 0 : component(components_, 0) - 4;
    revision_ = component(components_, 1);
    revisionFix_ = component(components_, 2);
}

bool KyOsRelease::isPreJaguar() const
{
    return majorVersion() < 10 || minor_ < 2;
}

bool KyOsRelease::isPostLeopard() const
{
    return majorVersion() > 10 || minor_ > 5;
}

bool KyOsRelease::isPostYosemite() const
{
    return majorVersion() == 10 && minor_ > 10;
}

bool KyOsRelease::isPostSnowLeopard() const
{
    return majorVersion() > 10 || minor_ > 6;
}

bool KyOsRelease::isPreSierra() const
{
    return majorVersion() == 10 && minor_ < 12;
}

} // namespace vistrel
