// Release components turned into version numbers and release predicates.
#include "platform/system/KyOsRelease.h"
#include "platform/system/KySystemInfo.h"

#include <gtest/gtest.h>

using namespace vistrel;

namespace {

// The predicates that hold, by name, in table order.
std::string holding(const KyOsRelease &r)
{
    // The order is fixed so the expected strings in the table compare exactly.
    const std::pair<const char *, bool> all[] = {
        {"PreJaguar", r.isPreJaguar()},       {"Jaguar", r.isJaguar()},
        {"Panther", r.isPanther()},           {"Tiger", r.isTiger()},
        {"Leopard", r.isLeopard()},           {"PostLeopard", r.isPostLeopard()},
        {"SnowLeopard", r.isSnowLeopard()},   {"Lion", r.isLion()},
        {"MountainLion", r.isMountainLion()}, {"Mavericks", r.isMavericks()},
        {"Yosemite", r.isYosemite()},         {"ElCapitan", r.isElCapitan()},
        {"PostYosemite", r.isPostYosemite()}, {"PostSnowLeopard", r.isPostSnowLeopard()},
        {"PreSierra", r.isPreSierra()},       {"Sierra", r.isSierra()},
    };
    std::string out;
    // Names that hold are joined by single spaces. The result is empty when none hold.
    for (const auto &[name, yes] : all) {
        if (yes)
            out += (out.empty() ? "" : " ") + std::string(name);
    }
    return out;
}

} // namespace

TEST(KyOsRelease, versionsAndPredicates)
{
    // The minor version is the first component less four, for example "16" gives 12. The second
    // and third components give revision and fix, and missing ones count as 0. The non-numeric "x"
    // also reads as 0, and an empty list gives minor 0.
    const struct {
        std::vector<std::string> components;
        int minor, revision, fix;
        const char *predicates;
    } cases[] = {
        {{"10", "8", "0"}, 6, 8, 0, "PostLeopard SnowLeopard PreSierra"},
        {{"16", "0", "0"}, 12, 0, 0, "PostLeopard PostYosemite PostSnowLeopard Sierra"},
        {{"17", "2", "0"}, 13, 2, 0, "PostLeopard PostYosemite PostSnowLeopard"},
        {{"9", "8", "0"}, 5, 8, 0, "Leopard PreSierra"},
        {{"11", "4", "2"}, 7, 4, 2, "PostLeopard Lion PostSnowLeopard PreSierra"},
        {{"15"}, 11, 0, 0, "PostLeopard ElCapitan PostYosemite PostSnowLeopard PreSierra"},
        {{"6", "x"}, 2, 0, 0, "Jaguar PreSierra"},
        {{}, 0, 0, 0, "PreJaguar PreSierra"},
    };
    for (const auto &c : cases) {
        const KyOsRelease r(c.components);
        SCOPED_TRACE(c.components.empty() ? "(none)" : c.components[0]);
        // The major version is 10 for every input.
        EXPECT_EQ(r.majorVersion(), 10);
        EXPECT_EQ(r.minorVersion(), c.minor);
        EXPECT_EQ(r.revision(), c.revision);
        EXPECT_EQ(r.revisionFix(), c.fix);
        // Minor 12 is Sierra and not PreSierra, while minor 13 is neither, so Sierra holds only
        // for its own number.
        EXPECT_EQ(holding(r), c.predicates);
    }
}

// On Linux the checks answer as the newest release the suite knows.
TEST(KySystemInfo, answersAsNewestKnownRelease)
{
    EXPECT_EQ(KySystemInfo::osMajorVersion(), 10);
    // Minor 12 is the table's Sierra row, which is why PostSnowLeopard holds below while PreSierra
    // and SnowLeopard do not.
    EXPECT_EQ(KySystemInfo::osMinorVersion(), 12);
    EXPECT_TRUE(KySystemInfo::isPostSnowLeopard());
    EXPECT_TRUE(KySystemInfo::isPostLeopard());
    EXPECT_FALSE(KySystemInfo::isPreSierra());
    EXPECT_FALSE(KySystemInfo::isSnowLeopard());
}
