#pragma once
// A small owner of SQLite connections and statements for the library readers. Statements are reset
// and finalized when they go out of scope; a connection releases its spare memory and closes when it
// goes out of scope. A connection opened on a temporary copy of a database also deletes that copy
// (its whole private folder) once it is closed.
//
// A library database is outside input: every connection runs with views and triggers turned off
// (a crafted schema cannot turn a plain read into an endless query), schema functions untrusted,
// lengths limited, temporary storage in memory, and each statement within a budget of work,
// time, memory and rows. A statement that runs over its budget ends with a log line; the reader
// then sees fewer rows.
#include "platform/foundation/Value.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vistrel {

// What one statement may cost, counted from its first step over all its steps.
struct SqliteBudget {
    // Virtual-machine instructions.
    std::int64_t instructions = 500'000'000;
    // Time spent inside SQLite.
    std::chrono::milliseconds time{20'000};
    // Growth of SQLite's memory (temporary tables and sorts are kept in memory).
    std::int64_t memoryBytes = 256LL << 20;
    // Rows answered.
    std::int64_t rows = 2'000'000;
};

struct SqliteConnectionState;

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
    // damaged database gives fewer rows). A statement over its budget is interrupted, logged once,
    // and steps no further.
    bool step();
    // Whether the statement was stopped for running over its budget.
    bool overBudget() const { return usage_ && usage_->overBudget; }
    // The result code of the last step().
    int lastResult() const { return lastResult_; }

    // Column reads of the current row. A null integer or real reads as 0; a null text as nullopt.
    int columnInt(int column) const;
    long long columnInt64(int column) const;
    double columnDouble(int column) const;
    std::optional<std::string> columnText(int column) const;
    ByteArray columnBlob(int column) const;

    // What a statement has used so far (read by the connection's progress handler).
    struct Usage {
        std::int64_t instructions = 0;
        std::chrono::steady_clock::duration time{};
        std::int64_t memoryBase = 0;
        std::int64_t rows = 0;
        bool started = false;
        bool overBudget = false;
    };

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3_stmt *stmt, std::shared_ptr<SqliteConnectionState> state);
    void finish();

    sqlite3_stmt *stmt_ = nullptr;
    std::shared_ptr<SqliteConnectionState> state_;
    // On the heap: the progress handler holds its address while a step runs, and the statement
    // may be moved between steps.
    std::unique_ptr<Usage> usage_ = std::make_unique<Usage>();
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

    // The budget of each statement of connections opened from now on (the default is generous
    // enough for the largest real libraries). Tests lower it.
    static void setStatementBudget(const SqliteBudget &budget);
    static SqliteBudget statementBudget();

    // Releases the connection's spare memory and closes it; deletes a temporary copy.
    void close();

private:
    // Turns off what a crafted schema could use and installs the statement budget; false (and a
    // log line) when the connection cannot be made safe, which is then not used.
    bool harden(const std::string &path);

    sqlite3 *db_ = nullptr;
    std::shared_ptr<SqliteConnectionState> state_;
    std::string copyFolder_;
    int copyLock_ = -1; // open descriptor holding the lock on copyFolder_
};

} // namespace vistrel
