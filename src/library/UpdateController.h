#pragma once
// UpdateController: the suite's version, and the check of the update feed.
//
// The feed is an XML property list whose top level is a dictionary, fetched from
// "/connect/vistrel/latestVersion2.plist" on the update host. Keys read (strict types: a value of
// another type counts as absent and is logged):
//
//   "versionnumber"            number or text, read as a float   newest version (absent: 0)
//   "download"                 text                              download page
//   "commercialDisplayVersion" number or text, read as a float   suite version that shows the promotion
//   "commercialVersion"        text or number                    identity of the promotion
//   "commercialUrl"            text                              the promotion's web page
//
// check() fetches the feed on a worker thread and hands the outcome to the main thread:
//
//   no dictionary            user's check: cannot-check panel; automatic: the line
//                            "Silent Vistrel update check couldn't check for update"
//   newest - 2.6 > 0.005     the update panel (on both kinds of check)
//   otherwise                user's check: no-update panel; automatic: nothing
//   promotion due            its page opens in the browser, once per "commercialVersion" (the bool
//                            default "COMMERCIAL<version>" records it); only in the program whose
//                            bundle identifier is the suite's (the editor)
//
// The update host is the environment variable VISTREL_UPDATE_HOST (see feedUrlForHostSetting).
// Only http and https addresses from the feed are ever opened.
//
// Thread safety: check() may be called from any thread; download(), showUpdatePanel(),
// showCommercial() and setPresenter() belong to the main thread. Two checks may run side by side;
// each shows its own panels and the later feed's download address wins.
#include "platform/foundation/Value.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vistrel {

class Timer;
class UpdatePresenter;
class UserDefaults;

class UpdateController {
public:
    static constexpr const char *kFeedPath = "/connect/vistrel/latestVersion2.plist";
    static constexpr const char *kHostVariable = "VISTREL_UPDATE_HOST";
    // The desktop application's automatic checks: once after 60 s, then every 30 hours.
    static constexpr std::chrono::seconds kFirstAutomaticCheck{60};
    static constexpr std::chrono::seconds kAutomaticCheckInterval{108000};

    struct Settings {
        // The feed's address; empty turns the check off (every check then fails without network).
        QUrl feedUrl;
        // The running program's bundle identifier; only the suite's shows promotions.
        std::string bundleIdentifier;
        // Where promotion marks are kept; null means UserDefaults::standard().
        UserDefaults *defaults = nullptr;
        // A fetch that has not finished by then fails.
        std::chrono::milliseconds timeout{60000};
    };

    // The program's shared controller, made on first use from the environment and the main bundle
    // and kept until the program ends (its running checks are stopped when the application object
    // goes away).
    static UpdateController &instance();

    explicit UpdateController(Settings settings);
    // Stops the running checks and waits for their threads.
    ~UpdateController();
    UpdateController(const UpdateController &) = delete;
    UpdateController &operator=(const UpdateController &) = delete;

    // The suite's version (single precision) and its text for people ("Vistrel 2 2.6").
    static float version();
    static std::string versionString();

    // The feed's address for a value of VISTREL_UPDATE_HOST:
    //   unset, "" or "off"          empty (checks turned off: no host is built in)
    //   "host" or "host:port"       https://host[:port] + kFeedPath
    //   "https://host[:port]"       the same
    //   "http://host[:port]"        plain http, for a loopback host only (a local test server)
    // Anything else (another scheme, a path, user information, plain http to another host) turns
    // the check off, with a log line.
    static QUrl feedUrlForHostSetting(const std::optional<std::string> &host);
    // True when VISTREL_UPDATE_HOST names a usable host, so that a check can reach a feed at all;
    // the controls that offer the check are disabled otherwise. Read afresh at each call, without
    // a log line.
    static bool isAvailable();
    // The short explanation those controls carry (table "update" of the running program).
    static std::string unavailableExplanation();
    // A web address from the feed that may be opened: valid http or https with a host; else empty.
    static QUrl webUrl(const std::string &text);
    // The feed in a fetched body as the check keeps it: of a property-list dictionary only the keys
    // above, each of a type it takes and within its size (wrong ones logged). nullopt (logged)
    // when the body is no dictionary.
    static std::optional<Value> readFeed(const ByteArray &body);

    // The panels are shown through `presenter` (not owned; it must outlive the controller or be
    // replaced first). Without one nothing is shown, but URLs still open in the browser.
    void setPresenter(UpdatePresenter *presenter);

    // Starts a check on a worker thread and returns. silent = YES for the automatic checks: show
    // nothing unless an update exists. Centres the panels first.
    void check(bool silent);
    // An automatic check: check(true) when the bool default "autoUpdateCheck" is on in `defaults`.
    void checkAutomatically(const UserDefaults &defaults);

    // The update panel's download button: takes the panel off the screen and opens the last feed's
    // download address in the browser (nothing when it is empty or not a web address).
    void download();
    // Shows the update panel and logs "Vistrel update check found update".
    void showUpdatePanel();
    // Opens the feed's promotion page in the browser and marks the promotion as shown (also when
    // its address cannot be opened), writing the defaults to disk.
    void showCommercial(const Value &feed);

    // The download address of the last feed read.
    std::string downloadUrl() const;
    // True while a check's worker thread runs (its results may still wait on the main loop).
    bool isChecking() const;

    // The desktop application's schedule: `updateCheck` once kFirstAutomaticCheck from now and then
    // every kAutomaticCheckInterval, on the current scheduler. Invalidate both timers to stop.
    struct AutomaticChecks {
        std::shared_ptr<Timer> first;
        std::shared_ptr<Timer> repeating;
        void invalidate();
    };
    static AutomaticChecks scheduleAutomaticChecks(std::function<void()> updateCheck);

    struct Private;

private:
    static void stopSharedChecks(); // the shared controller's end, when the application object goes
    std::shared_ptr<Private> d;
};

} // namespace vistrel
