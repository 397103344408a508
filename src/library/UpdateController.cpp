/*
 * Checks a configured update server for a newer release of the suite. The feed address comes from
 * the host environment variable and must be https, or http to this machine only. Each check runs
 * on its own worker thread, which fetches the feed with Qt's network classes, keeps only the known
 * keys and compares the version. The outcome goes to the main thread through posts that hold only
 * a weak pointer, so they do nothing once the controller is gone. A promotion page is opened once
 * per identity and then marked in the user defaults. Shutdown quits the fetches in progress and
 * joins every worker; the shared instance runs it when the application object goes.
 */
#include "library/UpdateController.h"

#include "library/PreferenceController.h"
#include "library/UpdatePresenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace vistrel {

namespace {

// Compared with the feed's "versionnumber" against the margin below, and exactly with
// "commercialDisplayVersion" to decide whether a promotion is meant for this build.
constexpr float kVersion = 2.6f;
constexpr const char *kVersionString = "Vistrel 2 2.6";
// A newest version counts as an update when it exceeds ours by more than this.
constexpr double kUpdateMargin = 0.005;
// The feed is a few hundred bytes; anything far larger is not the feed.
constexpr qint64 kMaxFeedBytes = 1 << 20;

// No name lookup is done: only "localhost" (any case) or a literal loopback address counts, so a
// name that merely resolves to this machine is false.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The feed's address for a value of the host setting (see feedUrlForHostSetting); an unusable
// value is logged when `log` is set.
QUrl feedUrlFor(const std::optional<std::string> &host, bool log)
{
    // No maker's host is built in: without the setting there is nothing to ask.
    if (!host || host->empty() || *host == "off")
        return QUrl();

    QString text = QString::fromStdString(*host);
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool usable = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
                        (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() &&
                        !url.hasFragment() &&
                        (scheme == QLatin1String("https") ||
                         (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
    if (!usable) {
        // The value is not repeated: it may carry user information.
        if (log)
            Log::logf("The update host in %s is not usable (a host name, https, or http to this machine only); "
                      "the update check is off",
                      UpdateController::kHostVariable);
        return QUrl();
    }
    // Whatever path the setting had ("" or "/") is replaced, so the setting picks the server and
    // never the file.
    url.setPath(QString::fromLatin1(UpdateController::kFeedPath));
    return url;
}

// The keys the check reads, each with the types it takes (text, and numbers where it says so) and
// the longest text it keeps: a version, an identity, a web address.
struct FeedKey {
    const char *key;
    bool number;
    // Applies to text values only; numbers have no size limit here.
    qsizetype maxTextBytes;
};
constexpr FeedKey kFeedKeys[] = {
    {"versionnumber", true, 64},
    {"download", false, 4096},
    {"commercialDisplayVersion", true, 64},
    {"commercialVersion", true, 256},
    {"commercialUrl", false, 4096},
};

// Of the feed only the keys above, each of a type it takes and within its size; anything else the
// feed holds goes as soon as it is read, so the check holds and hands on a few short values.
Value knownFeedKeys(const Value &feed)
{
    Value kept = Value::dictionary();
    for (const FeedKey &k : kFeedKeys) {
        const Value &v = feed.get(k.key);
        if (v.isNull())
            continue;
        // A text value is kept when it fits its limit, even for a number key, which feedFloat
        // later reads by its leading number. A non-text value is kept only when the key takes
        // numbers and the value is an integer or real. So a numeric "download" is dropped and
        // logged, and "versionnumber" given as text is kept.
        if (v.isString() ? qsizetype(v.string().size()) <= k.maxTextBytes : k.number && (v.isInteger() || v.isReal()))
            kept.set(k.key, v);
        else
            Log::logf("Vistrel update feed: \"%s\" has the wrong type%s", k.key, v.isString() ? " or size" : "");
    }
    return kept;
}

// A feed value read as a float: numbers, and text by its leading decimal number. Absent: nullopt;
// another type: nullopt and a log line.
std::optional<float> feedFloat(const Value &feed, const char *key)
{
    const Value &v = feed.get(key);
    if (v.isNull())
        return std::nullopt;
    // After knownFeedKeys only numbers or text reach here for number keys; the log branch covers a
    // feed passed in some other way.
    if (v.isInteger() || v.isReal() || v.isString())
        return v.floatValue();
    Log::logf("Vistrel update feed: \"%s\" has the wrong type", key);
    return std::nullopt;
}

std::optional<std::string> feedText(const Value &feed, const char *key)
{
    const Value &v = feed.get(key);
    if (v.isNull())
        return std::nullopt;
    if (v.isString())
        return v.string();
    Log::logf("Vistrel update feed: \"%s\" has the wrong type", key);
    return std::nullopt;
}

// The user-defaults key that marks the feed's promotion as shown ("COMMERCIAL" + its identity,
// text as it stands or the number's shortest decimal form); nullopt without a usable identity.
std::optional<std::string> promotionMarkKey(const Value &feed)
{
    const Value &v = feed.get("commercialVersion");
    if (v.isNull())
        return std::nullopt;
    // Text is used as it stands: an identity "7" gives the key "COMMERCIAL7".
    if (v.isString())
        return "COMMERCIAL" + v.string();
    if (v.isInteger())
        return "COMMERCIAL" + v.stringValue();
    if (v.isReal()) {
        char buffer[64];
        // The shortest round-trip form of a double fits the buffer, so result.ptr marks its end;
        // 3.5 gives "COMMERCIAL3.5".
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v.doubleValue());
        return "COMMERCIAL" + std::string(buffer, result.ptr);
    }
    Log::logf("Vistrel update feed: \"%s\" has the wrong type", "commercialVersion");
    return std::nullopt;
}

} // namespace

// Shared so that posted closures can hold a weak pointer. Worker threads get a raw pointer
// instead, kept valid because shutdown joins them before the object can go.
struct UpdateController::Private : std::enable_shared_from_this<UpdateController::Private> {
    struct Worker {
        std::thread thread;
        // Set by the thread as its last step, so reapFinishedWorkers can join it without blocking
        // for long.
        std::shared_ptr<std::atomic<bool>> done;
    };

    explicit Private(Settings s) : settings(std::move(s)) {}

    const Settings settings;
    UpdatePresenter *presenter = nullptr; // main thread only
    // The number of workers between start and end; isChecking reads it without the mutex.
    std::atomic<int> running{0};

    mutable std::mutex mutex;
    std::string downloadUrl;       // guarded by mutex
    bool stopping = false;         // guarded by mutex
    // Each is quit by shutdown through a queued call, since the loops run on the workers' threads.
    std::set<QEventLoop *> loops;  // guarded by mutex: the fetches in progress
    std::list<Worker> workers;     // guarded by mutex

    // The injected defaults when Settings gives them, else the standard ones.
    UserDefaults &defaults() const { return settings.defaults ? *settings.defaults : UserDefaults::standard(); }

    // Runs `fn` on the main thread later, unless the controller is gone by then.
    void post(std::function<void(Private &)> fn)
    {
        runOnMain(
            [weak = weak_from_this(), fn = std::move(fn)] {
                // The lock fails once the controller is destroyed, and then the posted work is
                // dropped.
                if (std::shared_ptr<Private> self = weak.lock())
                    fn(*self);
            },
            false);
    }

    void openUrl(const QUrl &url)
    {
        if (presenter)
            presenter->openUrl(url);
        else
            UpdatePresenter::openInBrowser(url);
    }

    std::optional<Value> fetchFeed();
    bool promotionDue(const Value &feed);
    void checkThread(bool silent);
    void showUpdatePanel();
    void showCommercial(const Value &feed);
    void reapFinishedWorkers();
    void shutdown();
};

// Fetches and reads the feed on the calling (worker) thread; nullopt when there is no dictionary.
std::optional<Value> UpdateController::Private::fetchFeed()
{
    const QUrl &url = settings.feedUrl;
    // feedUrlFor gives an empty URL for a missing, "off" or unusable setting, so this is the
    // turned-off case.
    if (url.isEmpty()) {
        Log::write("Vistrel update check is turned off");
        return std::nullopt;
    }
    if (!QCoreApplication::instance()) {
        Log::write("Vistrel update check needs the application object");
        return std::nullopt;
    }

    QNetworkAccessManager manager;
    // A server on this machine is reached directly, not through any proxy the environment sets.
    if (isLoopbackHost(url.host()))
        manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    // When this timeout fires, Qt aborts the reply with OperationCanceledError, the case handled
    // below.
    request.setTransferTimeout(static_cast<int>(settings.timeout.count()));
    // Redirects are followed, except those from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The check and the registration share one lock with shutdown: either shutdown sees this
        // loop and quits it, or this fetch sees stopping and never starts.
        if (stopping)
            return std::nullopt;
        loops.insert(&loop);
    }
    QByteArray body;
    bool tooLarge = false;
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // The body is gathered as it arrives, and the reply is aborted the first time it passes the
    // limit; the flag keeps that abort from repeating. The abort also ends the loop through
    // finished.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        body += reply->readAll();
        if (body.size() > kMaxFeedBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished has already emitted finished, so running the loop then
    // would wait with nothing left to quit it.
    if (!reply->isFinished())
        loop.exec();
    {
        std::lock_guard<std::mutex> lock(mutex);
        loops.erase(&loop);
    }

    // Still unfinished after the loop means the loop was quit from outside, by shutdown.
    if (!reply->isFinished()) { // stopped by shutdown()
        reply->abort();
        return std::nullopt;
    }
    // Tested before the error code, because the size abort also leaves OperationCanceledError and
    // would otherwise be logged as a timeout.
    if (tooLarge) {
        Log::logf("Vistrel update check failed: the feed is larger than %lld bytes",
                  static_cast<long long>(kMaxFeedBytes));
        return std::nullopt;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) { // the transfer timeout
        Log::logf("Vistrel update check failed: no answer within %lld ms",
                  static_cast<long long>(settings.timeout.count()));
        return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError) {
        Log::logf("Vistrel update check failed: %s", reply->errorString().toUtf8().constData());
        return std::nullopt;
    }
    // Gives 0 when the reply carries no HTTP status, which is then logged as status 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        Log::logf("Vistrel update check failed: HTTP status %d", status);
        return std::nullopt;
    }
    // Picks up bytes that arrived after the last readyRead.
    body += reply->readAll();
    return readFeed(ByteArray(body.constBegin(), body.constEnd()));
}

std::optional<Value> UpdateController::readFeed(const ByteArray &body)
{
    std::optional<Value> feed = PropertyList::parse(body, "the update feed");
    if (!feed)
        return std::nullopt;
    if (!feed->isDictionary()) {
        Log::write("Vistrel update check failed: the feed is not a dictionary");
        return std::nullopt;
    }
    return knownFeedKeys(*feed);
}

// A promotion is shown when the feed names one for this version, the running program is the
// editor (the suite's bundle identifier) and this promotion has not been shown yet.
bool UpdateController::Private::promotionDue(const Value &feed)
{
    if (!feed.contains("commercialDisplayVersion"))
        return false;
    const std::optional<float> displayVersion = feedFloat(feed, "commercialDisplayVersion");
    // Exact float equality: "2.6" in the feed reads as the same float as kVersion, but 2.60001
    // does not match.
    if (!displayVersion || *displayVersion != kVersion)
        return false;
    if (settings.bundleIdentifier != PreferenceController::kSuiteIdentifier)
        return false;
    const std::optional<std::string> mark = promotionMarkKey(feed);
    if (!mark) {
        Log::write("Vistrel update feed: a promotion without \"commercialVersion\" is not shown");
        return false;
    }
    // Due until showCommercial sets this key, so each promotion is shown once per set of defaults.
    return !defaults().boolForKey(*mark);
}

void UpdateController::Private::checkThread(bool silent)
{
    const std::optional<Value> feed = fetchFeed();
    if (!feed) {
        if (silent)
            Log::write("Silent Vistrel update check couldn't check for update");
        else
            post([](Private &p) {
                if (p.presenter)
                    p.presenter->showCantUpdatePanel();
            });
        return;
    }

    // A feed with no usable version reads as 0, which is never an update.
    const float newest = feedFloat(*feed, "versionnumber").value_or(0.0f);
    {
        // Replaced on every successful check, and empty when the feed has no address, so download
        // never opens an address left over from an older feed.
        std::string address = feedText(*feed, "download").value_or(std::string());
        std::lock_guard<std::mutex> lock(mutex);
        downloadUrl = std::move(address);
    }

    if (promotionDue(*feed))
        post([feed = *feed](Private &p) { p.showCommercial(feed); });

    // Both sides are floats widened to double, so equal versions give exactly 0. Newest 2.61 gives
    // about 0.01, which is over the margin and shows the update panel. Newest 2.6 shows the
    // no-update panel, and only when the check is not silent.
    if (static_cast<double>(newest) - static_cast<double>(kVersion) > kUpdateMargin)
        post([](Private &p) { p.showUpdatePanel(); });
    else if (!silent)
        post([](Private &p) {
            if (p.presenter)
                p.presenter->showNoUpdatePanel();
        });
}

void UpdateController::Private::showUpdatePanel()
{
    if (presenter)
        presenter->showUpdatePanel();
    Log::write("Vistrel update check found update");
}

void UpdateController::Private::showCommercial(const Value &feed)
{
    // The public showCommercial may receive any value, so a non-dictionary yields neither a mark
    // nor an address.
    const std::optional<std::string> mark = feed.isDictionary() ? promotionMarkKey(feed) : std::nullopt;
    const std::optional<std::string> address =
        feed.isDictionary() ? feedText(feed, "commercialUrl") : std::nullopt;
    const QUrl url = address ? UpdateController::webUrl(*address) : QUrl();
    if (!url.isEmpty())
        openUrl(url);
    else
        Log::logf("Vistrel promotion page \"%s\" is not a web address; not opened",
                  address ? address->c_str() : "");
    // Marked even when the page was not opened, so a promotion with a bad address is not tried
    // again on every check.
    if (mark) {
        UserDefaults &d = defaults();
        d.setBool(*mark, true);
        // Written out now, so another program reading the defaults sees the mark.
        d.synchronize();
    }
}

void UpdateController::Private::reapFinishedWorkers()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            // Joins only workers whose flag is set; they have finished their work, so the join
            // does not wait on a fetch.
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void UpdateController::Private::shutdown()
{
    std::list<Worker> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that check starts no worker after this point, and fetches not yet
        // registered return at once.
        stopping = true;
        for (QEventLoop *loop : loops)
            QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
        // The workers are moved out and joined without the mutex held. Each worker's fetchFeed
        // takes the mutex to unregister its loop, so joining under it would wait forever.
        running.splice(running.end(), workers);
    }
    for (Worker &w : running)
        w.thread.join();
}

// ---------------------------------------------------------------------------------------------

namespace {
// Set once by instance(); stopSharedChecks does nothing before that.
UpdateController *sharedController = nullptr;
} // namespace

void UpdateController::stopSharedChecks()
{
    if (sharedController)
        sharedController->d->shutdown();
}

UpdateController &UpdateController::instance()
{
    static UpdateController *shared = [] {
        Settings settings;
        const char *host = std::getenv(kHostVariable);
        settings.feedUrl = feedUrlForHostSetting(host ? std::optional<std::string>(host) : std::nullopt);
        settings.bundleIdentifier = Bundle::main().bundleIdentifier();
        sharedController = new UpdateController(std::move(settings)); // lives until the program ends
        // Runs as the application object is destroyed, so the workers are stopped while the Qt
        // objects they use still exist.
        qAddPostRoutine(&UpdateController::stopSharedChecks);
        return sharedController;
    }();
    return *shared;
}

UpdateController::UpdateController(Settings settings) : d(std::make_shared<Private>(std::move(settings))) {}

// Joining here keeps the raw pointer held by each worker valid for the worker's whole run.
UpdateController::~UpdateController() { d->shutdown(); }

float UpdateController::version() { return kVersion; }

std::string UpdateController::versionString() { return kVersionString; }

QUrl UpdateController::feedUrlForHostSetting(const std::optional<std::string> &host)
{
    return feedUrlFor(host, true);
}

bool UpdateController::isAvailable()
{
    const char *host = std::getenv(kHostVariable);
    // The same test as feedUrlForHostSetting, but without the log line.
    return !feedUrlFor(host ? std::optional<std::string>(host) : std::nullopt, false).isEmpty();
}

std::string UpdateController::unavailableExplanation()
{
    return Localization::localizedString(
        "No update server is set (VISTREL_UPDATE_HOST), so updates can't be checked.", "update");
}

// For addresses taken from the feed: valid, with a host, and http or https only, so a file or
// other scheme yields an empty URL and nothing is opened.
QUrl UpdateController::webUrl(const std::string &text)
{
    if (text.empty())
        return QUrl();
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return url;
}

void UpdateController::setPresenter(UpdatePresenter *presenter) { d->presenter = presenter; }

void UpdateController::check(bool silent)
{
    if (isMainThread()) {
        if (d->presenter)
            d->presenter->centerPanels();
    } else {
        d->post([](Private &p) {
            if (p.presenter)
                p.presenter->centerPanels();
        });
    }

    // Joins finished workers first, so the list does not grow with every check.
    d->reapFinishedWorkers();
    // Held through the push_back, so shutdown cannot move out the worker list between the stopping
    // test and the new worker's entry.
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->stopping)
        return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    Private *p = d.get(); // the destructor joins the thread before `d` goes
    ++p->running;
    // Constructing std::thread throws std::system_error when no thread can be made; the count is
    // then undone.
    try {
        std::thread thread([p, silent, done] {
            try {
                p->checkThread(silent);
            } catch (const std::exception &e) {
                Log::logf("Vistrel update check failed: %s", e.what());
            }
            --p->running;
            // Stored after the count drops, so a reaped worker is no longer counted as checking.
            done->store(true);
        });
        d->workers.push_back(Private::Worker{std::move(thread), done});
    } catch (const std::system_error &e) {
        --p->running;
        Log::logf("Vistrel update check could not start its thread: %s", e.what());
    }
}

void UpdateController::checkAutomatically(const UserDefaults &defaults)
{
    // Automatic checks are always silent: failures and "no update" only reach the log.
    if (defaults.boolForKey("autoUpdateCheck"))
        check(true);
}

void UpdateController::download()
{
    if (d->presenter)
        d->presenter->hideUpdatePanel();
    // The address stored by the last successful check; an empty one opens nothing and logs
    // nothing.
    const std::string address = downloadUrl();
    const QUrl url = webUrl(address);
    if (!url.isEmpty())
        d->openUrl(url);
    else if (!address.empty())
        Log::logf("Vistrel download address \"%s\" is not a web address; not opened", address.c_str());
}

void UpdateController::showUpdatePanel() { d->showUpdatePanel(); }

void UpdateController::showCommercial(const Value &feed) { d->showCommercial(feed); }

std::string UpdateController::downloadUrl() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->downloadUrl;
}

// True from the moment a worker is counted until its check has returned.
bool UpdateController::isChecking() const { return d->running.load() > 0; }

void UpdateController::AutomaticChecks::invalidate()
{
    if (first)
        first->invalidate();
    if (repeating)
        repeating->invalidate();
}

UpdateController::AutomaticChecks UpdateController::scheduleAutomaticChecks(std::function<void()> updateCheck)
{
    AutomaticChecks checks;
    Scheduler &scheduler = Scheduler::current();
    // The repeating timer gets a copy of the callback, and the one-shot first check takes the
    // original.
    checks.repeating = scheduler.scheduleTimer(kAutomaticCheckInterval, true, updateCheck);
    checks.first = scheduler.scheduleTimer(kFirstAutomaticCheck, false, std::move(updateCheck));
    return checks;
}

} // namespace vistrel
