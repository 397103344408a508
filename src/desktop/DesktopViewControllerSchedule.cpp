// DesktopViewController: the photo-set changer and the camera snapshots. Both count seconds on a
// 1-s timer; any sign of activity sets the counters back to 0. A snapshot runs the snapshot tool on
// a worker thread (the tool may take up to 5 s) and is added on the main thread, into the set that
// was chosen when it started.
#include "desktop/DesktopViewController.h"
#include "desktop/DesktopViewControllerPrivate.h"
#include "library/CorePhotoUtils.h"
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/SuiteNotifications.h"
#include "photo/Utils.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/KyMultiMonitor.h"

#include <QDateTime>
#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace vistrel {

namespace {

constexpr auto kTick = std::chrono::seconds(1);
// Seconds from 1 January 1970 to 1 January 2001, the reference date of "SpyDate".
constexpr long long kReferenceDateOffset = 978307200;

// The period of a schedule index in seconds; 0: never.
int periodForIndex(long long index)
{
    static constexpr int periods[] = {60, 180, 300, 900, 1800, 3600, 7200, 10800, 14400, 21600, 28800, 36000, 43200};
    return index >= 0 && index < 13 ? periods[index] : 0;
}

// How many snapshots a set keeps for a "pssKeep" value.
int keptSpyPhotos(long long keep)
{
    if (keep >= 0 && keep < 6)
        return int(keep) + 1;
    switch (keep) {
    case 6: return 8;
    case 7: return 10;
    case 8: return 15;
    case 9: return 20;
    case 10: return 25;
    default: return 1;
    }
}

double randomFraction()
{
    return double(Random::next()) / 2147483648.0;
}

// Where a snapshot lies (fractions of the whole desktop, y up).
KyPoint spyLocation(long long location, long long corner)
{
    float x = 0.5f;
    float y = 0.5f;
    switch (location) {
    case 0:
        x = float(0.1 + 0.8 * randomFraction());
        y = float(0.1 + 0.8 * randomFraction());
        break;
    case 1:
        x = float(0.3 + 0.4 * randomFraction());
        y = float(0.3 + 0.4 * randomFraction());
        break;
    case 2: {
        const bool top = corner == 0 || corner == 1;
        y = float((top ? 0.6 : 0.1) + 0.3 * randomFraction());
        const bool left = corner == 0 || corner == 2;
        x = float((left ? 0.1 : 0.6) + 0.3 * randomFraction());
        break;
    }
    default:
        break;
    }
    return KyPoint(x, y);
}

// The user's locale for dates and times, as the C library chooses it: the first of LC_ALL, LC_TIME
// and LANG that is set and not empty, without its code set and modifier ("de_DE.UTF-8" gives
// "de_DE"; "C" and "POSIX" give US English); empty when none is set.
std::string timeLocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value) {
            const std::string name = std::string(value).substr(0, std::string(value).find_first_of(".@"));
            return name == "C" || name == "POSIX" ? std::string("en_US_POSIX") : name;
        }
    }
    return {};
}

} // namespace

std::string DesktopViewController::snapshotCaption(const QDateTime &when, const std::string &localeName)
{
    const std::string name = localeName.empty() ? timeLocaleName() : localeName;
    const icu::Locale locale = name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!format) {
        const QLocale qt = name.empty() ? QLocale() : QLocale(QString::fromStdString(name));
        return (qt.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') + qt.toString(when.time(), QLocale::ShortFormat))
            .toStdString();
    }
    icu::UnicodeString text;
    format->format(UDate(when.toMSecsSinceEpoch()), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

// ── Timers ────────────────────────────────────────────────────────────────────────────────────

namespace {

// Stops `timer` and, while the preference `enabledKey` is on, starts it again ticking `rang`.
void restartTicker(std::shared_ptr<Timer> &timer, UserDefaults &defaults, const char *enabledKey,
                   std::function<void()> rang)
{
    if (timer)
        timer->invalidate();
    timer.reset();
    if (defaults.boolForKey(enabledKey))
        timer = Scheduler::current().scheduleTimer(kTick, true, std::move(rang));
}

} // namespace

void DesktopViewController::initPhotoSetChanger()
{
    restartTicker(d->photoSetChangerTimer, d->defaults, "pscEnabled", [this] { photoSetChangerRang(); });
}

void DesktopViewController::initVistrelSpy()
{
    restartTicker(d->vistrelSpyTimer, d->defaults, "pssEnabled", [this] { vistrelSpyRang(); });
}

void DesktopViewController::photoSetChangerRang()
{
    const int period = periodForIndex(d->defaults.integerForKey("pscPeriodicallyIndex"));
    if (d->defaults.boolForKey("pscPeriodically") && period > 0 && d->secondsSindsLastPhotosetChange >= period) {
        d->secondsSindsLastPhotosetChange = 0;
        photoSetChangerChange(true);
    }
    ++d->secondsSindsLastPhotosetChange;
}

void DesktopViewController::vistrelSpyRang()
{
    const int period = periodForIndex(d->defaults.integerForKey("pssPeriodicallyIndex"));
    if (d->defaults.boolForKey("pssPeriodically") && period > 0 && d->secondsSindsLastSpy > period) {
        d->secondsSindsLastSpy = 0;
        photoSetSpy();
    }
    ++d->secondsSindsLastSpy;
}

void DesktopViewController::tick(int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        if (d->photoSetChangerTimer)
            photoSetChangerRang();
        if (d->vistrelSpyTimer)
            vistrelSpyRang();
    }
}

// ── The photo-set changer ─────────────────────────────────────────────────────────────────────

void DesktopViewController::photoSetChangerChange(bool showNow)
{
    const long long change = d->defaults.integerForKey("pscChange");
    const bool shuffle = d->defaults.boolForKey("pscShuffle");
    const bool refill = d->defaults.boolForKey("pscUpdateSmart");

    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    const long long n = static_cast<long long>(ids.size());
    long long cur = 0;
    if (const std::optional<std::string> current = PhotoSet::currentPhotoSetId()) {
        for (long long i = 0; i < n; ++i) {
            if (ids[std::size_t(i)] == *current)
                cur = i; // the last match
        }
    }
    long long index = cur;
    if (change == 0) {
        index = cur + 1 >= n ? 0 : cur + 1;
    } else if (change == 1) {
        index = static_cast<long long>(float(randomFraction()) * float(n - 1));
        if (index >= cur)
            ++index;
        if (index >= n)
            --index;
    }
    if (index < 0 || index >= n)
        return;
    PhotoSet::setCurrentPhotoSetId(ids[std::size_t(index)]);
    if (!showNow)
        return;

    if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet()) {
        if (set->smart() && refill)
            doRefillSmartPhotoSetForce(set, true);
        else if (!set->smart() && shuffle)
            CorePhotoUtils::shuffleCurrentPhotoSet();
    }
    DistributedNotificationCenter::defaultCenter().postNotificationName(SuiteNotifications::kPhotoSetUpdatedByDesktop);
    photoSetUpdated(true);
}

void DesktopViewController::computerWokeUp()
{
    if (d->defaults.boolForKey("pscEnabled") && d->defaults.boolForKey("pscWake"))
        photoSetChangerChange(true);
    if (d->defaults.boolForKey("pssEnabled") && d->defaults.boolForKey("pssWake"))
        photoSetSpy();
}

void DesktopViewController::userSignedIn()
{
    if (d->defaults.boolForKey("pscEnabled") && d->defaults.boolForKey("pscLogin"))
        photoSetChangerChange(true);
    if (d->defaults.boolForKey("pssEnabled") && d->defaults.boolForKey("pssLogin"))
        photoSetSpy();
}

// ── Camera snapshots ──────────────────────────────────────────────────────────────────────────

void DesktopViewController::setSnapshotImport(std::function<std::optional<std::string>(const std::string &)> import)
{
    d->snapshotImport = std::move(import);
}

bool DesktopViewController::isTakingSnapshot() const
{
    return d->spyRunning.load();
}

// The set a snapshot goes into: the chosen set when "pssPhotoset" is 1 and one is stored, else the
// current one; none when that set is unknown or smart.
static std::optional<std::string> spyTarget(const UserDefaults &defaults)
{
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    const std::optional<std::string> chosen = defaults.stringForKey("pssPhotoSetId");
    std::optional<std::string> target = PhotoSet::currentPhotoSetId();
    if (defaults.integerForKey("pssPhotoset") == 1 && chosen) {
        if (std::find(ids.begin(), ids.end(), *chosen) == ids.end())
            return std::nullopt;
        target = chosen;
    }
    if (!target)
        return std::nullopt;
    const std::shared_ptr<PhotoSet> set =
        PhotoSet::photoSetWithIdAndDisplaySet(*target, KyMultiMonitor::displaySetString());
    if (!set || set->smart())
        return std::nullopt;
    return target;
}

void DesktopViewController::photoSetSpy()
{
    const std::optional<std::string> target = spyTarget(d->defaults);
    if (!target)
        return;
    if (d->spyRunning.exchange(true)) {
        Log::write("A camera snapshot is being taken already");
        return;
    }
    std::lock_guard lock(d->spyThreadLock);
    if (d->spyThread.joinable())
        d->spyThread.join();
    auto import = d->snapshotImport;
    if (!import)
        import = [](const std::string &setId) { return Importer().importSnapShotInSeparateProcessTargetPhotoSetId(setId); };
    const std::shared_ptr<Private::MainCalls> calls = d->mainCalls;
    d->spyThread = std::thread([this, calls, import = std::move(import), target = *target] {
        const std::optional<std::string> base = import(target);
        runOnMain(
            [this, calls, base, target] {
                {
                    std::lock_guard lock(calls->mutex);
                    if (calls->ending)
                        return;
                }
                d->spyRunning = false;
                if (base)
                    importedFromSpyCaption(*base, snapshotCaption(QDateTime::currentDateTime()), target);
            },
            false);
    });
}

void DesktopViewController::importedFromSpyCaption(const std::string &base, const std::string &caption,
                                                   const std::string &targetId)
{
    Random::seed(static_cast<unsigned int>(std::time(nullptr)));
    UserDefaults &defaults = d->defaults;
    const int keep = keptSpyPhotos(defaults.integerForKey("pssKeep"));
    const KyPoint location = spyLocation(defaults.integerForKey("pssLocation"), defaults.integerForKey("pssLocationCorner"));

    Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(base, caption, location);
    Utils::applyPrototypeToProperties(Utils::kPrototypeSpy, record);
    record.set("SpyDate", Value(static_cast<long long>(std::time(nullptr)) - kReferenceDateOffset));
    if (defaults.integerForKey("pssCaption") == 0)
        record.set("showCaption", Value(false));

    PhotoSet::storePendingChanges();
    PhotoSet::reloadIndex();
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (std::find(ids.begin(), ids.end(), targetId) == ids.end()) {
        Log::logf("The camera snapshot's photo set %s is gone", targetId.c_str());
        return;
    }
    const std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(targetId, KyMultiMonitor::displaySetString());
    if (!set)
        return;
    {
        std::lock_guard lock(set->mutex());
        set->photos().push_back(record);
        set->cleanupWithMaxSpyPhotos(keep);
    }
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    PhotoSet::reloadIndex();

    if (PhotoSet::currentPhotoSetId() == targetId && !isLiveUpdating() && !isUpdatingSmartSet.load() &&
        !d->preventSmartUpdate)
        reloadPhotos();
}

void DesktopViewController::stopSpyThread()
{
    std::lock_guard lock(d->spyThreadLock);
    if (d->spyThread.joinable())
        d->spyThread.join();
}

} // namespace vistrel
