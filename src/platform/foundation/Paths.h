#pragma once
// Where the suite keeps things, built from HOME and the XDG variables on every call (tests point
// them elsewhere):
//   support folder       $XDG_DATA_HOME/Vistrel          (default ~/.local/share/Vistrel)
//   preferences folder   $XDG_CONFIG_HOME/Vistrel/Preferences
//   pictures folder      the XDG pictures folder, else ~/Pictures
//   private temp folder  $TMPDIR/vistrel-<uid>, mode 0700, owned by the user
#include <optional>
#include <string>

namespace vistrel {

class Paths {
public:
    static std::string home();
    static std::string supportFolder();
    static std::string preferencesFolder();
    // The property-list file of a user-defaults domain.
    static std::string preferencesFile(const std::string &domain);
    static std::string picturesFolder();
    static std::string cacheFolder();
    // Created on demand; nullopt when it cannot be made private (exists with another owner, or
    // cannot be created).
    static std::optional<std::string> temporaryPrivateFolder();

    // "~" or "~/x" with the home folder expanded; other paths unchanged.
    static std::string expandTilde(const std::string &path);
    // `path` without "." and ".." components and duplicate slashes (purely textual).
    static std::string normalized(const std::string &path);
    // True when `path`, once normalised and with symbolic links of its existing part resolved,
    // lies strictly inside `folder`.
    static bool isInside(const std::string &path, const std::string &folder);

    // Deletes a file or a folder with everything in it, only when it lies strictly inside the
    // support folder (links are removed, never followed). Anything else is refused with a log
    // line. Returns true when the path no longer exists afterwards.
    static bool removeInsideSupportFolder(const std::string &path);
};

} // namespace vistrel
