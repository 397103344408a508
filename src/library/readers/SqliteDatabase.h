#pragma once
// A small owner of SQLite connections and statements for the library readers. Statements are reset
// and finalized when they go out of scope; a connection releases its spare memory and closes when it
// goes out of scope. A connection opened on a temporary copy of a database also deletes that copy
// (its whole private folder) once it is closed.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vistrel {

class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&o) noexcept;
    SqliteStatement &operator=(SqliteStatement &&o) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return stmt_ != nullptr; }
    // Binds text to the 1-based parameter `index`; false when it cannot be bound.
    bool bindText(int index, std::string_view text);
    // Advances to the next row; false when there is none (done, or an error, which is logged: a
    // damaged database gives fewer rows).
    bool step();
    // The result code of the last step().
    int lastResult() const { return lastResult_; }

    // Column reads of the current row. A null integer or real reads as 0; a null text as nullopt.
    int columnInt(int column) const;
    long long columnInt64(int column) const;
    double columnDouble(int column) const;
    std::optional<std::string> columnText(int column) const;
    ByteArray columnBlob(int column) const;

private:
    friend class SqliteDatabase;
    explicit SqliteStatement(sqlite3_stmt *stmt) : stmt_(stmt) {}
    void finish();

    sqlite3_stmt *stmt_ = nullptr;
    int lastResult_ = 0;
};

class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase &&o) noexcept;
    SqliteDatabase &operator=(SqliteDatabase &&o) noexcept;
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // Opens an existing database read-only (nothing is ever created or written). `resultCode`
    // receives SQLite's result code of the open. The path is always taken as a file name, never as
    // a URI.
    static SqliteDatabase openReadOnly(const std::string &path, int *resultCode = nullptr);

    // openReadOnly() of a file that may be absent: not open, and nothing logged, when no file is
    // there; not open with a log line when the file cannot be opened.
    static SqliteDatabase openIfPresent(const std::string &path);

    // Copies the database file, and its "-wal" file when there is one, into a new folder inside the
    // private temporary folder and opens the copy. Used when a database cannot be read in place
    // (another program holds it locked). The copy is deleted when the connection closes. Not open
    // (and nothing left behind) when the copy cannot be made or opened. The connection holds a lock
    // on the folder for as long as it is open.
    static SqliteDatabase openTemporaryCopy(const std::string &path, int *resultCode = nullptr);

    // Deletes the copies of databases that a process ended before it could delete them: every copy
    // folder in the private temporary folder whose lock no process holds. Run at start-up.
    static void removeAbandonedCopies();

    bool isOpen() const { return db_ != nullptr; }
    bool isTemporaryCopy() const { return !copyFolder_.empty(); }
    // The folder that holds the temporary copy (empty for a database read in place).
    const std::string &copyFolder() const { return copyFolder_; }

    // Prepares the whole statement text; an invalid statement when it cannot be prepared (the result
    // code then in `resultCode`).
    SqliteStatement prepare(std::string_view sql, int *resultCode = nullptr);

    // Attaches the database file at `path` under `schema`, the file name passed as a bound
    // parameter. Answers SQLite's result code.
    int attach(const std::string &path, std::string_view schema);

    // SQLite's message for the connection's last error.
    std::string errorMessage() const;

    // Releases the connection's spare memory and closes it; deletes a temporary copy.
    void close();

private:
    sqlite3 *db_ = nullptr;
    std::string copyFolder_;
    int copyLock_ = -1; // open descriptor holding the lock on copyFolder_
};

} // namespace vistrel
