#pragma once
// A system release as the suite's release checks see it: the components of a Darwin kernel release
// ("16.0.0") turned into Mac OS X version numbers and one yes/no predicate per named release.
//
// Major is always 10, minor is the first component minus 4 (Darwin 10 is 10.6, Darwin 16 is
// 10.12), revision and revision fix are the second and third components. A missing component
// reads as 0; with no component at all the minor is 0 too. An immutable value, usable from any
// thread.
#include <string>
#include <vector>

namespace vistrel {

class KyOsRelease {
public:
    explicit KyOsRelease(std::vector<std::string> components);

    const std::vector<std::string> &components() const { return components_; }

    int majorVersion() const { return 10; }
    int minorVersion() const { return minor_; }
    int revision() const { return revision_; }
    int revisionFix() const { return revisionFix_; }

    bool isPreJaguar() const;
    bool isJaguar() const { return is(2); }
    bool isPanther() const { return is(3); }
    bool isTiger() const { return is(4); }
    bool isLeopard() const { return is(5); }
    bool isPostLeopard() const;
    bool isSnowLeopard() const { return is(6); }
    bool isLion() const { return is(7); }
    bool isMountainLion() const { return is(8); }
    bool isMavericks() const { return is(9); }
    bool isYosemite() const { return is(10); }
    bool isElCapitan() const { return is(11); }
    bool isPostYosemite() const;
    bool isPostSnowLeopard() const;
    bool isPreSierra() const;
    bool isSierra() const { return is(12); }

private:
    bool is(int minor) const { return majorVersion() == 10 && minor_ == minor; }

    std::vector<std::string> components_;
    int minor_ = 0;
    int revision_ = 0;
    int revisionFix_ = 0;
};

} // namespace vistrel
