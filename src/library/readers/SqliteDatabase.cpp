#include "library/readers/SqliteDatabase.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <utility>

namespace vistrel {

namespace {

constexpr const char *kCopyFolderPrefix = "dbcopy-";
constexpr const char *kCopyLockName = ".in-use";
constexpr size_t kMaxCopyFoldersLooked = 10000;
constexpr std::time_t kCopyGraceSeconds = 60;

// A file name SQLite can never read as a URI ("file:..."), whatever its compile-time options.
std::string literalFileName(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return "./" + path;
}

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

SqliteStatement::~SqliteStatement() { finish(); }

SqliteStatement::SqliteStatement(SqliteStatement &&o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), lastResult_(o.lastResult_)
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&o) noexcept
{
    if (this != &o) {
        finish();
        stmt_ = std::exchange(o.stmt_, nullptr);
        lastResult_ = o.lastResult_;
    }
    return *this;
}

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
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SqliteStatement::step()
{
    if (!stmt_)
        return false;
    lastResult_ = sqlite3_step(stmt_);
    if (lastResult_ != SQLITE_ROW && lastResult_ != SQLITE_DONE) {
        sqlite3 *db = sqlite3_db_handle(stmt_);
        const char *file = sqlite3_db_filename(db, "main");
        Log::logf("Couldn't read %s: %s (%d)", file ? file : "database", sqlite3_errmsg(db), lastResult_);
    }
    return lastResult_ == SQLITE_ROW;
}

int SqliteStatement::columnInt(int column) const { return sqlite3_column_int(stmt_, column); }

long long SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqliteStatement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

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
    if (!bytes || size <= 0)
        return {};
    return ByteArray(bytes, bytes + size);
}

// ---- SqliteDatabase ----

SqliteDatabase::~SqliteDatabase() { close(); }

SqliteDatabase::SqliteDatabase(SqliteDatabase &&o) noexcept
    : db_(std::exchange(o.db_, nullptr)), copyFolder_(std::exchange(o.copyFolder_, {})),
      copyLock_(std::exchange(o.copyLock_, -1))
{
}

SqliteDatabase &SqliteDatabase::operator=(SqliteDatabase &&o) noexcept
{
    if (this != &o) {
        close();
        db_ = std::exchange(o.db_, nullptr);
        copyFolder_ = std::exchange(o.copyFolder_, {});
        copyLock_ = std::exchange(o.copyLock_, -1);
    }
    return *this;
}

SqliteDatabase SqliteDatabase::openReadOnly(const std::string &path, int *resultCode)
{
    SqliteDatabase db;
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
    return db;
}

SqliteDatabase SqliteDatabase::openIfPresent(const std::string &path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    int rc = SQLITE_OK;
    SqliteDatabase db = openReadOnly(path, &rc);
    if (!db.isOpen())
        Log::logf("Couldn't open %s (%d)", path.c_str(), rc);
    return db;
}

SqliteDatabase SqliteDatabase::openTemporaryCopy(const std::string &path, int *resultCode)
{
    namespace fs = std::filesystem;
    SqliteDatabase db;
    if (resultCode)
        *resultCode = SQLITE_CANTOPEN;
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
    const std::string copy = folder + "/" + (name.empty() ? std::string("database") : name);
    std::error_code ec, walEc;
    fs::copy_file(path, copy, ec);
    // The log holds the latest committed changes of a database in write-ahead mode.
    if (!ec && fs::is_regular_file(path + "-wal", walEc))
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
    return db;
}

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
    return SqliteStatement(stmt);
}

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
    return statement.lastResult() == SQLITE_DONE ? SQLITE_OK : statement.lastResult();
}

std::string SqliteDatabase::errorMessage() const
{
    return db_ ? sqlite3_errmsg(db_) : "not open";
}

void SqliteDatabase::close()
{
    if (db_) {
        sqlite3_db_release_memory(db_);
        // close_v2: a statement still alive somewhere cannot keep the file open forever.
        sqlite3_close_v2(db_);
        db_ = nullptr;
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
