/*
 * Loads, caches and writes preference domains, each a property-list dictionary in its own file.
 * readDomain and writeDomain are the only paths to disk here: reading trims bounded keys and sets
 * a damaged file aside, and writing goes atomically through a symbolic link, logging repeated
 * failures sparingly. An object keeps the last-read dictionary plus a map of its own pending
 * changes. setObject updates both and pushes back a two-second autosave, and synchronize merges
 * only the pending keys into a fresh read taken under the file lock. Bounds, the damaged-file
 * notice and the standard instance are process-wide, each behind its own mutex.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RepeatedFailureLog.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace vistrel {

namespace {

enum class FileState { Missing, Readable, Unreadable };

std::mutex g_noticeMutex;
UserDefaults::DamagedFileNotice g_notice;

std::mutex g_boundsMutex;
std::vector<std::pair<std::string, UserDefaults::Bound>> g_bounds;
// The cuts already logged, by file, key and the size cut: a file read again with the same value
// (every synchronisation reads it) is cut again without a second line.
std::set<std::string> g_cutsLogged;

// True only the first time a given file, key and size is cut, so each distinct cut is logged once.
// Once 256 are remembered, every new cut answers false, so neither the set nor the log grows
// without end.
bool firstTimeCut(const std::string &path, const std::string &key, std::size_t size)
{
    std::lock_guard lock(g_boundsMutex);
    if (g_cutsLogged.size() >= 256)
        return false;
    return g_cutsLogged.insert(path + '\n' + key + '\n' + std::to_string(size)).second;
}

// Cuts the bounded keys of a domain just read to what they can mean (UserDefaults::setBounds).
void applyBounds(const std::string &path, Value &dict)
{
    // The list is copied under the lock and walked without it, because firstTimeCut takes the same
    // non-recursive mutex inside the loop.
    std::vector<std::pair<std::string, UserDefaults::Bound>> bounds;
    {
        std::lock_guard lock(g_boundsMutex);
        bounds = g_bounds;
    }
    for (const auto &[key, bound] : bounds) {
        if (!dict.contains(key))
            continue;
        const Value &v = dict[key];
        const auto tooLong = [&](const Value &item) {
            return bound.maxTextBytes > 0 && item.isString() && item.string().size() > bound.maxTextBytes;
        };
        if (tooLong(v)) {
            if (firstTimeCut(path, key, v.string().size()))
                Log::logf("Preferences file '%s': \"%s\" holds %zu bytes of text, more than the %zu it can mean; it is left out",
                          path.c_str(), key.c_str(), v.string().size(), bound.maxTextBytes);
            dict.remove(key);
        } else if (v.isArray()) {
            const ValueArray &items = v.asArray();
            std::size_t longItems = 0;
            for (const Value &item : items)
                longItems += tooLong(item) ? 1 : 0;
            const bool tooMany = bound.maxCount > 0 && items.size() - longItems > bound.maxCount;
            if (longItems == 0 && !tooMany)
                continue;
            ValueArray kept;
            for (const Value &item : items) {
                if (bound.maxCount > 0 && kept.size() == bound.maxCount)
                    break;
                if (!tooLong(item))
                    kept.push_back(item);
            }
            if (firstTimeCut(path, key, items.size()))
                Log::logf("Preferences file '%s': \"%s\" holds %zu entries (%zu of them text longer than %zu bytes); "
                          "the first %zu usable ones are kept",
                          path.c_str(), key.c_str(), items.size(), longItems, bound.maxTextBytes, kept.size());
            dict.set(key, Value(std::move(kept)));
        }
    }
}

// Reads a domain file. One that was read but holds no dictionary is damaged: it is moved aside
// (the file a link points to, so the link stays) and the domain starts again from its defaults,
// which the user is told. One that cannot be opened at all is reported, so it is never overwritten
// wholesale.
FileState readDomain(const std::string &path, Value &out)
{
    out = Value(ValueDict{});
    if (!FileUtils::exists(path))
        return FileState::Missing;
    const std::optional<ByteArray> bytes = PropertyList::readFileBytes(path);
    if (!bytes)
        return FileState::Unreadable;
    std::optional<Value> v = PropertyList::parse(*bytes, path, PropertyList::Limits{});
    if (v && v->isDictionary()) {
        out = std::move(*v);
        applyBounds(path, out);
        return FileState::Readable;
    }
    // The link's target is moved, so the link stays for the next write to go through.
    const std::string aside = DamagedFiles::setAside(DamagedFiles::linkTarget(path));
    if (aside.empty())
        return FileState::Unreadable;
    UserDefaults::DamagedFileNotice notice;
    {
        std::lock_guard lock(g_noticeMutex);
        notice = g_notice;
    }
    if (notice)
        notice(path, aside);
    return FileState::Missing;
}

// Preferences are written to the file the path names in the end: a preferences file that is a
// symbolic link (into a synchronised folder, say) stays a link.
// A preference changed every few seconds (the desktop program's) is written as often, also while
// the disk stays full.
RepeatedFailureLog writeFailures;

bool writeDomain(const std::string &path, const Value &dict)
{
    const std::string target = DamagedFiles::linkTarget(path);
    // A file that reading would refuse (and set aside, losing the domain) is not written: the
    // changes stay pending, as when the disk is full.
    std::string tooLarge;
    // toXmlWithin yields nothing when the dictionary exceeds the limits readDomain parses with,
    // and fills tooLarge with the reason; the write is then skipped and reported as EFBIG.
    const std::optional<std::string> xml = PropertyList::toXmlWithin(dict, PropertyList::Limits{}, &tooLarge);
    if (xml && FileUtils::writeFileAtomically(target, *xml, FileUtils::MissingFolder::Create,
                                              FileUtils::FailureLog::Caller)) {
        if (writeFailures.succeeded())
            Log::logf("Preferences can be written again: '%s' is saved", target.c_str());
        return true;
    }
    // errno is captured at once, before logging can change it, and restored before returning so
    // the caller sees the write's own error.
    const int error = xml ? errno : EFBIG;
    const std::string reason = xml ? std::strerror(error) : std::strerror(error) + (": " + tooLarge);
    // failed() decides whether this failure is logged and how many skipped ones the line stands
    // for, so a write every few seconds to a full disk does not flood the log.
    const RepeatedFailureLog::Line line = writeFailures.failed(reason);
    if (line.log && line.leftOut > 0)
        Log::logf("Cannot write '%s': %s (%zu more writes of preferences failed since the last line)", target.c_str(),
                  reason.c_str(), line.leftOut);
    else if (line.log)
        Log::logf("Cannot write '%s': %s", target.c_str(), reason.c_str());
    errno = error;
    return false;
}

// True when a value can answer a typed getter: numbers, booleans and text convert to each other;
// arrays, dictionaries, data and dates do not.
bool isScalar(const Value &v) { return v.isNumber() || v.isBool() || v.isString(); }

std::mutex g_standardMutex;
std::string g_standardDomain;
std::unique_ptr<UserDefaults> g_standard;

} // namespace

struct UserDefaults::Private {
    std::string domain;
    mutable std::recursive_mutex mutex;
    Value values = Value(ValueDict{});          // the domain as last read, plus local changes
    // Only keys this process changed since the last successful write; synchronize applies exactly
    // these onto a fresh read, so other programs' keys survive.
    std::map<std::string, Value, std::less<>> changed; // key -> new value (null: removed)
    std::vector<std::string> suiteNames;
    std::vector<Value> suites;
    ValueDict registered;
    std::shared_ptr<Timer> autosave; // pushed back by every change
    // Keeps the aboutToQuit hook to one connection per object; stays false while no application
    // exists, so a later change retries.
    bool quitHooked = false;
    // Expires with the object; queued work checks it before touching the object.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    void scheduleAutosave(UserDefaults *owner)
    {
        // Each queued closure holds this weak token beside the raw owner pointer; the destructor
        // resets alive, so a closure that runs afterwards sees it expired and leaves the object
        // alone.
        std::weak_ptr<int> token = alive;
        std::lock_guard lock(mutex);
        // A timer still pending is pushed back instead of replaced: changes at 0 s, 1 s and 1.5 s
        // give a single write near 3.5 s.
        if (autosave && autosave->isValid()) {
            autosave->setFireDateFromNow(std::chrono::seconds(2));
        } else {
            autosave = Scheduler::current().scheduleTimer(std::chrono::seconds(2), false, [owner, token] {
                if (!token.expired())
                    owner->synchronize();
            });
        }
        QCoreApplication *app = QCoreApplication::instance();
        if (quitHooked || !app)
            return;
        quitHooked = true;
        // Queued through the application object, so the connection to aboutToQuit is made on its
        // thread whichever thread made the change.
        QMetaObject::invokeMethod(app, [owner, app, token] {
            if (token.expired())
                return;
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [owner, token] {
                if (!token.expired())
                    owner->synchronize();
            });
        });
    }
};

UserDefaults::UserDefaults(std::string domain) : d(std::make_unique<Private>())
{
    d->domain = std::move(domain);
    // The read's state is ignored: a missing or unreadable file leaves an empty dictionary, and
    // lookups fall through to suites and defaults.
    readDomain(filePath(), d->values);
}

UserDefaults::~UserDefaults()
{
    // Pending changes are written while the object is still whole; only then is the token expired
    // and the timer invalidated, so no queued autosave or quit hook reaches a destroyed object.
    if (hasPendingChanges())
        synchronize();
    std::lock_guard lock(d->mutex);
    d->alive.reset();
    if (d->autosave)
        d->autosave->invalidate();
}

UserDefaults &UserDefaults::standard()
{
    std::lock_guard lock(g_standardMutex);
    if (!g_standard)
        g_standard = std::make_unique<UserDefaults>(g_standardDomain.empty() ? "org.vistrel.Vistrel"
                                                                             : g_standardDomain);
    return *g_standard;
}

void UserDefaults::setStandardDomain(const std::string &domain)
{
    std::lock_guard lock(g_standardMutex);
    g_standardDomain = domain;
}

void UserDefaults::resetStandard()
{
    std::lock_guard lock(g_standardMutex);
    g_standard.reset();
}

const std::string &UserDefaults::domain() const { return d->domain; }

std::string UserDefaults::filePath() const { return Paths::preferencesFile(d->domain); }

void UserDefaults::addSuiteNamed(const std::string &domain)
{
    std::lock_guard lock(d->mutex);
    // The domain itself and suites already added are ignored; an unreadable suite is cached as an
    // empty dictionary until a later synchronize reads it.
    if (domain == d->domain)
        return;
    for (const std::string &s : d->suiteNames)
        if (s == domain)
            return;
    Value v;
    readDomain(Paths::preferencesFile(domain), v);
    d->suiteNames.push_back(domain);
    d->suites.push_back(std::move(v));
}

void UserDefaults::registerDefaults(const ValueDict &defaults)
{
    std::lock_guard lock(d->mutex);
    for (const auto &[k, v] : defaults)
        d->registered.insert_or_assign(k, v);
}

Value UserDefaults::objectForKey(std::string_view key) const
{
    return valueForKey(key, [](const Value &) { return true; });
}

// Tries the domain, then each suite in the order added, then the registered defaults, skipping any
// value fits rejects. Example: the domain holds "Size" = 12 and the defaults register "Size" =
// "large"; stringForKey finds the integer unfit and answers "large".
Value UserDefaults::valueForKey(std::string_view key, const std::function<bool(const Value &)> &fits) const
{
    std::lock_guard lock(d->mutex);
    if (d->values.contains(key) && fits(d->values[key]))
        return d->values[key];
    for (const Value &s : d->suites)
        if (s.contains(key) && fits(s[key]))
            return s[key];
    auto it = d->registered.find(key);
    return it == d->registered.end() || !fits(it->second) ? Value() : it->second;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const { return valueForKey(key, isScalar).intValue(); }
bool UserDefaults::boolForKey(std::string_view key) const { return valueForKey(key, isScalar).boolValue(); }
float UserDefaults::floatForKey(std::string_view key) const { return valueForKey(key, isScalar).floatValue(); }
double UserDefaults::doubleForKey(std::string_view key) const { return valueForKey(key, isScalar).doubleValue(); }

void UserDefaults::setBounds(std::vector<std::pair<std::string, Bound>> bounds)
{
    std::lock_guard lock(g_boundsMutex);
    g_bounds = std::move(bounds);
}

void UserDefaults::setDamagedFileNotice(DamagedFileNotice notice)
{
    std::lock_guard lock(g_noticeMutex);
    g_notice = std::move(notice);
}

bool UserDefaults::hasPersistentValue(std::string_view key) const
{
    std::lock_guard lock(d->mutex);
    if (d->values.contains(key))
        return true;
    for (const Value &s : d->suites)
        if (s.contains(key))
            return true;
    return false;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    Value v = valueForKey(key, [](const Value &v) { return v.isString(); });
    if (!v.isString())
        return std::nullopt;
    return v.string();
}

std::optional<ByteArray> UserDefaults::dataForKey(std::string_view key) const
{
    Value v = valueForKey(key, [](const Value &v) { return v.isData(); });
    if (!v.isData())
        return std::nullopt;
    return v.data();
}

std::optional<Value> UserDefaults::dictionaryForKey(std::string_view key) const
{
    Value v = valueForKey(key, [](const Value &v) { return v.isDictionary(); });
    if (!v.isDictionary())
        return std::nullopt;
    return v;
}

std::optional<Value> UserDefaults::arrayForKey(std::string_view key) const
{
    Value v = valueForKey(key, [](const Value &v) { return v.isArray(); });
    if (!v.isArray())
        return std::nullopt;
    return v;
}

void UserDefaults::setObject(std::string_view key, Value v)
{
    {
        std::lock_guard lock(d->mutex);
        // A null value removes the key from the cache but is still recorded in changed, so
        // synchronize removes it from the file too.
        if (v.isNull())
            d->values.remove(key);
        else
            d->values.set(key, v);
        d->changed.insert_or_assign(std::string(key), std::move(v));
    }
    d->scheduleAutosave(this);
}

bool UserDefaults::hasPendingChanges() const
{
    std::lock_guard lock(d->mutex);
    return !d->changed.empty();
}

bool UserDefaults::synchronize()
{
    // The object's mutex is held throughout, so a setObject from another thread waits instead of
    // landing between the merge and the clearing of changed.
    std::lock_guard lock(d->mutex);
    const std::string path = filePath();
    bool ok = true;
    {
        FileUtils::makeDirectories(Paths::preferencesFolder());
        FileLock fileLock(path);
        Value onDisk;
        // Reading under the file lock means another program's write cannot land between this read
        // and the write below. Example: the file holds A=1 and B=3 (set by another program), this
        // process set A=5 and removed C; the file becomes A=5, B=3.
        FileState state = readDomain(path, onDisk);
        // Neither written nor cached; the changes stay pending for the next try.
        if (state == FileState::Unreadable) {
            Log::logf("Preferences file '%s' is unreadable; it is left as it is", path.c_str());
            ok = false;
        } else if (!d->changed.empty()) {
            for (const auto &[k, v] : d->changed) {
                if (v.isNull())
                    onDisk.remove(k);
                else
                    onDisk.set(k, v);
            }
            if (writeDomain(path, onDisk))
                d->changed.clear();
            else
                ok = false;
        }
        if (state != FileState::Unreadable) {
            // The merged file plus whatever could not be written yet.
            d->values = std::move(onDisk);
            for (const auto &[k, v] : d->changed) {
                if (v.isNull())
                    d->values.remove(k);
                else
                    d->values.set(k, v);
            }
        }
    }
    for (size_t i = 0; i < d->suiteNames.size(); ++i) {
        Value v;
        // A suite that cannot be read keeps its previous cache rather than becoming empty.
        if (readDomain(Paths::preferencesFile(d->suiteNames[i]), v) != FileState::Unreadable)
            d->suites[i] = std::move(v);
    }
    return ok;
}

bool UserDefaults::updateDomainFile(const std::string &domain, const std::function<bool(Value &)> &change,
                                    bool createWhenMissing)
{
    const std::string path = Paths::preferencesFile(domain);
    FileUtils::makeDirectories(Paths::preferencesFolder());
    FileLock fileLock(path);
    Value dict;
    FileState state = readDomain(path, dict);
    if (state == FileState::Unreadable) {
        Log::logf("Preferences file '%s' is unreadable; nothing written", path.c_str());
        return false;
    }
    // A damaged file that was set aside also reads as Missing, so with createWhenMissing false
    // nothing replaces it.
    if (state == FileState::Missing && !createWhenMissing)
        return false;
    if (!change(dict))
        return false;
    return writeDomain(path, dict);
}

} // namespace vistrel
