/*
 * Opens SQLite database files read-only or as private temporary copies, locks each connection
 * down, and wraps prepared statements so that every step is counted against a per-statement
 * budget. SqliteDatabase owns the connection, the shared SqliteConnectionState and, for copies, a
 * locked folder. prepare hands each statement a shared pointer to that state. The progress
 * handler, installed by harden, reads state->current, which step points at the stepping
 * statement's usage only while sqlite3_step runs. The default budget is process-wide and
 * mutex-guarded, and is copied into a connection only when harden runs, so setStatementBudget must
 * come before opening to apply.
 */
#include "library/readers/SqliteDatabase.h"

#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vistrel {

// The progress handler's view of a connection: the budget of its statements and the usage of the
// statement stepping now.
struct SqliteConnectionState {
    SqliteBudget budget;
    // Null outside any step, so the handler then counts nothing; step swaps in its own usage and
    // puts back whatever was current before.
    SqliteStatement::Usage *current = nullptr;
    // Start of the step in progress; the handler adds the time since it to the usage's time from
    // earlier steps.
    std::chrono::steady_clock::time_point stepStart;
};

namespace {

constexpr const char *kCopyFolderPrefix = "dbcopy-";
constexpr const char *kCopyLockName = ".in-use";
constexpr size_t kMaxCopyFoldersLooked = 10000;
constexpr std::time_t kCopyGraceSeconds = 60;

// Instructions between two calls of the progress handler.
constexpr int kProgressInterval = 1000;

// Process-wide default copied into each connection by harden; the mutex lets threads set and read
// it concurrently.
std::mutex budgetMutex;
SqliteBudget defaultBudget;

// SQLite calls this about every kProgressInterval instructions, and a return of 1 makes the
// running step fail with SQLITE_INTERRUPT. Instructions are estimated as calls times the interval:
// with a budget of 5000, the sixth call brings the count to 6000 and interrupts.
int progressHandler(void *context)
{
    auto *state = static_cast<SqliteConnectionState *>(context);
    SqliteStatement::Usage *usage = state->current;
    if (!usage)
        return 0;
    usage->instructions += kProgressInterval;
    const auto elapsed = usage->time + (std::chrono::steady_clock::now() - state->stepStart);
    if (usage->instructions > state->budget.instructions || elapsed > state->budget.time ||
        sqlite3_memory_used() - usage->memoryBase > state->budget.memoryBytes) {
        usage->overBudget = true;
        return 1;
    }
    return 0;
}

// Names the main database's file for log lines; an empty or missing name becomes a generic word.
const char *databaseName(sqlite3_stmt *stmt)
{
    const char *file = sqlite3_db_filename(sqlite3_db_handle(stmt), "main");
    return file && *file ? file : "database";
}

// A regular file (links followed); SQLite would block on a FIFO and read a device without end.
bool isRegularFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file name SQLite can never read as a URI ("file:..."), whatever its compile-time options.
std::string literalFileName(const std::string &path)
{
    // An absolute path already starts with '/'; a relative one gets "./", so it can never begin
    // with "file:". An empty path stays empty.
    if (path.empty() || path[0] == '/')
        return path;
    return "./" + path;
}

// Only ASCII letters, digits and underscores pass, because attach splices the schema name into SQL
// text; an empty name fails.
bool isPlainIdentifier(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

} // namespace

// ---- SqliteStatement ----

SqliteStatement::SqliteStatement(sqlite3_stmt *stmt, std::shared_ptr<SqliteConnectionState> state)
    : stmt_(stmt), state_(std::move(state))
{
}

SqliteStatement::~SqliteStatement() { finish(); }

// The source is left with a null statement, so its destructor finalizes nothing; the shared state
// and usage travel with the statement.
SqliteStatement::SqliteStatement(SqliteStatement &&o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), state_(std::move(o.state_)), usage_(std::move(o.usage_)),
      lastResult_(o.lastResult_)
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&o) noexcept
{
    if (this != &o) {
        finish();
        stmt_ = std::exchange(o.stmt_, nullptr);
        state_ = std::move(o.state_);
        usage_ = std::move(o.usage_);
        lastResult_ = o.lastResult_;
    }
    return *this;
}

// A second call does nothing, since stmt_ is cleared after finalizing.
void SqliteStatement::finish()
{
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

bool SqliteStatement::bindText(int index, std::string_view text)
{
    if (!stmt_)
        return false;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call. The
    // index is 1-based, as in SQLite.
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// True only for a row. Once a statement is over budget, every later call returns false at once
// with SQLITE_INTERRUPT and never steps again.
bool SqliteStatement::step()
{
    if (!stmt_ || !usage_ || !state_)
        return false;
    if (usage_->overBudget) {
        lastResult_ = SQLITE_INTERRUPT;
        return false;
    }
    // The memory baseline is taken at the first step, not at prepare.
    if (!usage_->started) {
        usage_->started = true;
        usage_->memoryBase = sqlite3_memory_used();
    }
    SqliteStatement::Usage *outer = state_->current;
    const auto outerStart = state_->stepStart;
    state_->current = usage_.get();
    state_->stepStart = std::chrono::steady_clock::now();
    lastResult_ = sqlite3_step(stmt_);
    // Time adds up across steps; during a step the handler adds the running step's time on top.
    usage_->time += std::chrono::steady_clock::now() - state_->stepStart;
    state_->current = outer;
    state_->stepStart = outerStart;

    // Rows are counted after SQLite has made them: with a budget of 100, the 101st row is read but
    // reported as an interrupt instead of returned.
    if (lastResult_ == SQLITE_ROW && ++usage_->rows > state_->budget.rows) {
        usage_->overBudget = true;
        lastResult_ = SQLITE_INTERRUPT;
    }
    if (usage_->overBudget) {
        Log::logf("Stopped reading %s: a statement ran over its budget (%lld rows, %lld instructions, %lld ms)",
                  databaseName(stmt_), static_cast<long long>(usage_->rows),
                  static_cast<long long>(usage_->instructions),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(usage_->time).count()));
        return false;
    }
    // Errors other than the budget are logged here; callers see only false and can read
    // lastResult.
    if (lastResult_ != SQLITE_ROW && lastResult_ != SQLITE_DONE) {
        sqlite3 *db = sqlite3_db_handle(stmt_);
        Log::logf("Couldn't read %s: %s (%d)", databaseName(stmt_), sqlite3_errmsg(db), lastResult_);
    }
    return lastResult_ == SQLITE_ROW;
}

int SqliteStatement::columnInt(int column) const { return sqlite3_column_int(stmt_, column); }

long long SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqliteStatement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

// A null column gives no value, so callers can tell null from empty text; the byte count keeps
// embedded zero bytes.
std::optional<std::string> SqliteStatement::columnText(int column) const
{
    const unsigned char *text = sqlite3_column_text(stmt_, column);
    if (!text)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

ByteArray SqliteStatement::columnBlob(int column) const
{
    const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    // Null and zero-length blobs both give an empty array.
    if (!bytes || size <= 0)
        return {};
    return ByteArray(bytes, bytes + size);
}

// ---- SqliteDatabase ----

SqliteDatabase::~SqliteDatabase() { close(); }

SqliteDatabase::SqliteDatabase(SqliteDatabase &&o) noexcept
    : db_(std::exchange(o.db_, nullptr)), state_(std::move(o.state_)), copyFolder_(std::exchange(o.copyFolder_, {})),
      copyLock_(std::exchange(o.copyLock_, -1))
{
}

SqliteDatabase &SqliteDatabase::operator=(SqliteDatabase &&o) noexcept
{
    if (this != &o) {
        // Closing first releases this object's own connection and copy folder before it takes over
        // the other's.
        close();
        db_ = std::exchange(o.db_, nullptr);
        state_ = std::move(o.state_);
        copyFolder_ = std::exchange(o.copyFolder_, {});
        copyLock_ = std::exchange(o.copyLock_, -1);
    }
    return *this;
}

// Returns a closed object on any failure, with the reason in resultCode when one is given:
// SQLITE_CANTOPEN for a path that is not a regular file, SQLite's code when the open fails, and
// SQLITE_ERROR when hardening fails.
SqliteDatabase SqliteDatabase::openReadOnly(const std::string &path, int *resultCode)
{
    SqliteDatabase db;
    if (!isRegularFile(path)) {
        if (resultCode)
            *resultCode = SQLITE_CANTOPEN;
        return db;
    }
    sqlite3 *handle = nullptr;
    const int rc = sqlite3_open_v2(literalFileName(path).c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    if (resultCode)
        *resultCode = rc;
    if (rc != SQLITE_OK) {
        // SQLite hands out a connection even when the open fails; it only carries the error.
        sqlite3_close(handle);
        return db;
    }
    db.db_ = handle;
    if (!db.harden(path)) {
        db.close();
        if (resultCode)
            *resultCode = SQLITE_ERROR;
    }
    return db;
}

// Returns a closed object without logging when the file is absent or not regular; only failures to
// open or harden are logged.
SqliteDatabase SqliteDatabase::openIfPresent(const std::string &path)
{
    if (!isRegularFile(path))
        return {};
    int rc = SQLITE_OK;
    SqliteDatabase db = openReadOnly(path, &rc);
    if (!db.isOpen())
        Log::logf("Couldn't open %s (%d)", path.c_str(), rc);
    return db;
}

// Copies the file, and its write-ahead log when there is one, into a fresh folder under the
// private temporary folder, then opens the copy, so reading never touches the original. The
// folder's lock file stays locked while the connection is open, and close deletes the folder. Each
// failure removes the folder and leaves resultCode at SQLITE_CANTOPEN unless SQLite gave a code of
// its own.
SqliteDatabase SqliteDatabase::openTemporaryCopy(const std::string &path, int *resultCode)
{
    namespace fs = std::filesystem;
    SqliteDatabase db;
    if (resultCode)
        *resultCode = SQLITE_CANTOPEN;
    if (!isRegularFile(path))
        return db;
    const std::optional<std::string> privateFolder = Paths::temporaryPrivateFolder();
    if (!privateFolder)
        return db;
    std::string folderTemplate = *privateFolder + "/" + kCopyFolderPrefix + "XXXXXX";
    if (!::mkdtemp(folderTemplate.data())) {
        Log::logf("Couldn't make a folder for a copy of %s", path.c_str());
        return db;
    }
    const std::string folder = folderTemplate;
    // The lock tells a later start-up that this folder is still in use.
    const int lock = ::open((folder + "/" + kCopyLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        Log::logf("Couldn't lock the folder for a copy of %s", path.c_str());
        if (lock >= 0)
            ::close(lock);
        std::error_code ec;
        fs::remove_all(folder, ec);
        return db;
    }
    const std::string name = fs::path(path).filename().string();
    // A path with no file-name part falls back to a fixed name.
    const std::string copy = folder + "/" + (name.empty() ? std::string("database") : name);
    std::error_code ec;
    fs::copy_file(path, copy, ec);
    // The log holds the latest committed changes of a database in write-ahead mode.
    if (!ec && isRegularFile(path + "-wal"))
        fs::copy_file(path + "-wal", copy + "-wal", ec);
    if (ec) {
        Log::logf("Couldn't copy %s: %s", path.c_str(), ec.message().c_str());
        fs::remove_all(folder, ec);
        ::close(lock);
        return db;
    }
    // Read-write: the copy is private, and a copy with a "-wal" file needs its index written.
    sqlite3 *handle = nullptr;
    const int rc = sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    if (resultCode)
        *resultCode = rc;
    if (rc != SQLITE_OK) {
        sqlite3_close(handle);
        fs::remove_all(folder, ec);
        ::close(lock);
        return db;
    }
    db.db_ = handle;
    db.copyFolder_ = folder;
    db.copyLock_ = lock;
    // The folder and lock are handed to db before hardening, so close removes them when hardening
    // fails too.
    if (!db.harden(path)) {
        db.close();
        if (resultCode)
            *resultCode = SQLITE_ERROR;
    }
    return db;
}

// Deletes copy folders left by earlier processes. A folder is kept when its name lacks the prefix,
// when lstat shows it is not a real directory (links are not followed), when it changed within the
// grace period, or when a running process holds its lock. flock locks end when their holder exits,
// so the folder of a crashed run can be locked here and removed.
void SqliteDatabase::removeAbandonedCopies()
{
    namespace fs = std::filesystem;
    const std::optional<std::string> privateFolder = Paths::temporaryPrivateFolder();
    if (!privateFolder)
        return;
    std::error_code ec;
    fs::directory_iterator entries(*privateFolder, ec);
    // The folder is private, but a bound keeps a folder full of leftovers from holding the start.
    size_t looked = 0;
    for (; !ec && entries != fs::directory_iterator() && looked < kMaxCopyFoldersLooked; entries.increment(ec), ++looked) {
        const fs::path folder = entries->path();
        struct stat st {};
        if (folder.filename().string().rfind(kCopyFolderPrefix, 0) != 0 || ::lstat(folder.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        // A folder is made and locked at once; one touched in the last moments may be just being
        // made, and is left for the next start.
        if (std::time(nullptr) - st.st_mtime < kCopyGraceSeconds)
            continue;
        // No lock file: left by a build that made none.
        const int lock = ::open((folder / kCopyLockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        // When the open fails, because there is no lock file or O_NOFOLLOW refuses a link, the
        // folder is treated as abandoned and removed.
        if (lock >= 0) {
            const bool inUse = ::flock(lock, LOCK_EX | LOCK_NB) != 0;
            ::close(lock);
            if (inUse)
                continue; // a running process reads this copy
        }
        std::error_code removeEc;
        fs::remove_all(folder, removeEc);
        if (removeEc)
            Log::logf("Couldn't delete the abandoned database copy %s: %s", folder.c_str(), removeEc.message().c_str());
        else
            Log::logf("Deleted the abandoned database copy %s", folder.c_str());
    }
}

// Without a connection it reports SQLITE_MISUSE. Any failure gives an invalid statement. Only the
// first statement in sql is prepared; any text after it is ignored.
SqliteStatement SqliteDatabase::prepare(std::string_view sql, int *resultCode)
{
    sqlite3_stmt *stmt = nullptr;
    int rc = SQLITE_MISUSE;
    if (db_)
        rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (resultCode)
        *resultCode = rc;
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return {};
    }
    return SqliteStatement(stmt, state_);
}

// The file name goes in as a bound parameter, run through literalFileName so it cannot be read as
// a URI; the schema name can only be spliced in, hence the identifier check. harden limits a
// connection to two attached databases.
int SqliteDatabase::attach(const std::string &path, std::string_view schema)
{
    if (!db_ || !isPlainIdentifier(schema))
        return SQLITE_MISUSE;
    int rc = SQLITE_OK;
    SqliteStatement statement = prepare("attach database ? as " + std::string(schema), &rc);
    if (!statement.isValid())
        return rc;
    if (!statement.bindText(1, literalFileName(path)))
        return SQLITE_ERROR;
    statement.step();
    // Attach gives no rows, so SQLITE_DONE means success and becomes SQLITE_OK; an attach that
    // runs over its budget returns SQLITE_INTERRUPT.
    return statement.lastResult() == SQLITE_DONE ? SQLITE_OK : statement.lastResult();
}

std::string SqliteDatabase::errorMessage() const
{
    return db_ ? sqlite3_errmsg(db_) : "not open";
}

void SqliteDatabase::setStatementBudget(const SqliteBudget &budget)
{
    std::lock_guard lock(budgetMutex);
    defaultBudget = budget;
}

SqliteBudget SqliteDatabase::statementBudget()
{
    std::lock_guard lock(budgetMutex);
    return defaultBudget;
}

// Turns off views, triggers, trusted schema and extension loading, turns on defensive mode and
// keeps temporary storage in memory. When any of these fails it returns false before setting
// limits or the handler, and the caller closes the connection.
bool SqliteDatabase::harden(const std::string &path)
{
    bool safe = true;
    // Each switch is set, then read back: a library that builds without one must not pass as safe.
    for (const int option : {SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                             SQLITE_DBCONFIG_TRUSTED_SCHEMA, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION}) {
        int now = -1;
        if (sqlite3_db_config(db_, option, 0, &now) != SQLITE_OK || now != 0)
            safe = false;
    }
    int defensive = 0;
    if (sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1)
        safe = false;
    // Temporary tables and sorts stay in memory, where the statement budget counts them.
    if (sqlite3_exec(db_, "pragma temp_store = memory", nullptr, nullptr, nullptr) != SQLITE_OK)
        safe = false;
    if (!safe) {
        Log::logf("Couldn't read %s safely: %s", path.c_str(), sqlite3_errmsg(db_));
        return false;
    }
    // Values up to 64 MiB, SQL text up to 1 MiB, LIKE patterns up to 1000 bytes, programs up to a
    // million opcodes, two attached databases, trigger depth 1, and no worker threads.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 64 << 20);
    sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
    sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000);
    sqlite3_limit(db_, SQLITE_LIMIT_VDBE_OP, 1'000'000);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 2);
    sqlite3_limit(db_, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    sqlite3_limit(db_, SQLITE_LIMIT_WORKER_THREADS, 0);
    // Each connection gets a fresh state holding a snapshot of the default budget, so later
    // setStatementBudget calls do not reach a connection that is already open.
    state_ = std::make_shared<SqliteConnectionState>();
    state_->budget = statementBudget();
    sqlite3_progress_handler(db_, kProgressInterval, progressHandler, state_.get());
    return true;
}

// Each part is cleared after it is released, so a second call does nothing. The folder is deleted
// while its lock is still held, so removeAbandonedCopies in another process never finds it
// unlocked before it is gone.
void SqliteDatabase::close()
{
    if (db_) {
        sqlite3_db_release_memory(db_);
        // close_v2: a statement still alive somewhere cannot keep the file open forever. Such a
        // statement keeps the progress handler's state alive, and with it its budget.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        state_.reset();
    }
    if (!copyFolder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(copyFolder_, ec);
        if (ec)
            Log::logf("Couldn't delete the database copy %s: %s", copyFolder_.c_str(), ec.message().c_str());
        copyFolder_.clear();
    }
    if (copyLock_ >= 0) {
        ::close(copyLock_);
        copyLock_ = -1;
    }
}

} // namespace vistrel
