#pragma once
// UserDefaults: named preference domains kept as XML property lists, one file per domain
// (Paths::preferencesFile). A domain object holds a cache of its file; changes are kept in memory
// and written by synchronize(), which locks the file, re-reads it, merges only the keys this
// process changed (set or removed) and writes it back atomically. So two programs (or a program
// and a direct write through updateDomainFile) never undo each other's keys.
//
// Lookups search the domain itself, then its suites (other domains read as a fallback, in the order
// added), then the registered defaults. Writes always land in the domain itself.
//
// A domain file that was read but holds no property-list dictionary is moved aside once
// ("<name>.damaged", DamagedFiles) and the domain starts from its defaults (setDamagedFileNotice
// tells the program). A file that is a symbolic link is written through, so it stays a link.
//
// An autosave writes pending changes two seconds after the last change while a Qt event loop runs,
// and once more when the application quits.
//
// Thread safety: every member may be called from any thread.
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class UserDefaults {
public:
    explicit UserDefaults(std::string domain);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The running program's own domain (its bundle identifier unless set otherwise).
    static UserDefaults &standard();
    // Names the domain that standard() uses; call before its first use (the programs do at start).
    static void setStandardDomain(const std::string &domain);
    // Tests: forget the shared instance so the next standard() starts from disk.
    static void resetStandard();

    const std::string &domain() const;
    std::string filePath() const;

    void addSuiteNamed(const std::string &domain);
    void registerDefaults(const ValueDict &defaults);

    // Null when no domain, suite or registered default holds the key.
    Value objectForKey(std::string_view key) const;
    // True when the key is present in the domain or a suite (registered defaults do not count).
    bool hasPersistentValue(std::string_view key) const;

    // Typed getters take the first value of a type that fits (numbers, booleans and text for the
    // scalar ones), looking through the domain, its suites and the registered defaults as
    // objectForKey does: a value of the wrong type (written by hand, or by another program) counts
    // as absent, so the default answers instead. The optional ones give nullopt when none fits.
    std::int64_t integerForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<ByteArray> dataForKey(std::string_view key) const;
    std::optional<Value> dictionaryForKey(std::string_view key) const;
    std::optional<Value> arrayForKey(std::string_view key) const;

    void setObject(std::string_view key, Value v); // a null value removes the key
    void setInteger(std::string_view key, std::int64_t v) { setObject(key, Value(static_cast<long long>(v))); }
    void setBool(std::string_view key, bool v) { setObject(key, Value(v)); }
    void setFloat(std::string_view key, float v) { setObject(key, Value(v)); }
    void setDouble(std::string_view key, double v) { setObject(key, Value(v)); }
    void removeObjectForKey(std::string_view key) { setObject(key, Value()); }

    // Writes this process's changes and re-reads the domain and its suites. False when the file
    // could not be written (the changes stay pending) or when the file exists but cannot be opened
    // (it is then left alone, never replaced by this process's keys alone).
    bool synchronize();
    bool hasPendingChanges() const;

    // Reads, changes and writes another domain's file under its lock, as a direct write by one
    // program into another's preferences. `change` gets the current dictionary (empty when the
    // file is missing or was damaged) and returns false to write nothing. When the file exists but
    // cannot be opened nothing is written. Returns true when a file was written.
    static bool updateDomainFile(const std::string &domain, const std::function<bool(Value &dict)> &change,
                                 bool createWhenMissing = true);

    // What a known key can mean, applied whenever a domain's file is read (the domain, its suites,
    // the re-read of synchronize and updateDomainFile): text longer than maxTextBytes is left out
    // (a name cut short names something else); an array keeps its first maxCount entries, less the
    // text entries longer than maxTextBytes. Each cut is logged with the file and the key. So a
    // file filled from outside costs what its keys can mean, and the next write stores the cut
    // values. Keys without a bound are read as they stand. Zero means no limit.
    struct Bound {
        std::size_t maxTextBytes = 0;
        std::size_t maxCount = 0;
    };
    static void setBounds(std::vector<std::pair<std::string, Bound>> bounds);

    // Called (on the thread that found it) when a domain's file was found damaged and moved aside;
    // the domain then starts again from its defaults. The programs tell the user.
    using DamagedFileNotice = std::function<void(const std::string &path, const std::string &movedTo)>;
    static void setDamagedFileNotice(DamagedFileNotice notice);

private:
    Value valueForKey(std::string_view key, const std::function<bool(const Value &)> &fits) const;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
