// The connection a library reader gets is safe against a crafted database: views and triggers
// off, lengths limited, each statement within its budget, and only regular files opened.
#include "library/readers/SqliteDatabase.h"
#include "platform/base/Log.h"

#include "../support/LibraryDatabases.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

using namespace vistrel;

namespace {

class SqliteDatabaseTest : public ::testing::Test {
protected:
    // setStatementBudget is static, so a budget set by one test would still hold in the next;
    // putting back a default SqliteBudget after each test keeps the cases apart.
    void TearDown() override { SqliteDatabase::setStatementBudget(SqliteBudget{}); }

    // Joins the name under this test's own temporary home; every database, FIFO and link the tests
    // make lives there.
    std::string path(const std::string &name) const { return home_.str() + "/" + name; }

    TempHome home_;
};

// A query that never ends: the recursive part always adds a row.
constexpr const char *kEndless = "with recursive c(x) as (select 1 union all select x + 1 from c) select x from c";
// One that never ends and keeps every row it made (to tell each new one from them).
constexpr const char *kEndlessGrowing =
    "with recursive c(x) as (select 1 union select x + 1 from c) select count(*) from c";

// The view's query would run forever if it were ever stepped, so the connection must refuse it
// when the statement is prepared, whether the file is read in place or through a private copy.
TEST_F(SqliteDatabaseTest, AViewOfAnEndlessQueryCannotBeReadInEitherOpening)
{
    librarydb::create(path("face.db"), std::string("create table t (a); insert into t values (1);"
                                                   "create view face_name as ") + kEndless + ";");
    // false opens the file read-only where it lies and true opens a private copy of it; both ways
    // must give the same refusal.
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        SqliteDatabase db = copy ? SqliteDatabase::openTemporaryCopy(path("face.db"))
                                 : SqliteDatabase::openReadOnly(path("face.db"));
        ASSERT_TRUE(db.isOpen());
        int rc = 0;
        // rc receives prepare's result code, which shows the refusal is an SQL error and not, say,
        // a failure to open or a busy database.
        EXPECT_FALSE(db.prepare("select x from face_name", &rc).isValid());
        EXPECT_EQ(rc, SQLITE_ERROR);
        // The tables still read.
        SqliteStatement plain = db.prepare("select a from t");
        // A plain table in the same file still steps, so refusing the view leaves the connection
        // usable.
        ASSERT_TRUE(plain.step());
        EXPECT_EQ(plain.columnInt(0), 1);
    }
}

// Each case sets one limit and steps a query that never ends; the budget alone must stop it, mark
// the statement over budget and write a log line.
TEST_F(SqliteDatabaseTest, AStatementOverItsBudgetEndsWithALogLine)
{
    librarydb::create(path("library.db"), "create table t (a);");
    struct Case {
        const char *name;
        const char *sql;
        SqliteBudget budget;
    };
    SqliteBudget rows, instructions, memory, time;
    rows.rows = 1000;
    instructions.instructions = 2'000'000;
    // 8 << 20 is 8388608 bytes; the memory case also gets a 5 second time limit, so it still ends
    // if the growing query stays under that size.
    memory.memoryBytes = 8 << 20;
    memory.time = std::chrono::seconds(5);
    time.time = std::chrono::milliseconds(200);
    // kEndless gives a new row on each step without keeping old ones, so rows or instructions stop
    // it; kEndlessGrowing keeps every row and returns its count(*) row only at the end, so only
    // the memory or time limit can stop it.
    for (const Case &c : {Case{"rows", kEndless, rows}, Case{"instructions", kEndless, instructions},
                          Case{"memory", kEndlessGrowing, memory}, Case{"time", kEndlessGrowing, time}}) {
        SCOPED_TRACE(c.name);
        SqliteDatabase::setStatementBudget(c.budget);
        SqliteDatabase db = SqliteDatabase::openReadOnly(path("library.db"));
        ASSERT_TRUE(db.isOpen());
        SqliteStatement statement = db.prepare(c.sql);
        ASSERT_TRUE(statement.isValid());
        // The capture starts after prepare, so the expected line has to come from stepping.
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        long long stepped = 0;
        while (statement.step())
            ++stepped;
        // 30 seconds is only a ceiling for a hung run; the limits set above should stop the query
        // far sooner.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_TRUE(statement.overBudget());
        EXPECT_TRUE(log.contains("ran over its budget"));
        // For the rows case at most 1000 rows are stepped; the other cases compare with the rows
        // limit that a default SqliteBudget holds.
        EXPECT_LE(stepped, c.budget.rows);
        // It stays stopped.
        EXPECT_FALSE(statement.step());
    }
}

// The rows limit is 2. The outer statement steps 2 rows (a = 1, 2), and for each of them the inner
// one steps 2 rows (a = 2, 3), so 2 + 4 = 6 rows run on one connection; none must be stopped, so
// each statement counts only its own rows.
TEST_F(SqliteDatabaseTest, TheBudgetIsEachStatementsOwn)
{
    librarydb::create(path("library.db"), "create table t (a); insert into t values (1), (2), (3);");
    SqliteBudget budget;
    budget.rows = 2;
    SqliteDatabase::setStatementBudget(budget);
    SqliteDatabase db = SqliteDatabase::openReadOnly(path("library.db"));
    // Two statements of two rows each, the inner one run while the outer one is stepping.
    SqliteStatement outer = db.prepare("select a from t where a <= 2");
    int inner = 0;
    while (outer.step()) {
        SqliteStatement each = db.prepare("select a from t where a >= 2");
        while (each.step())
            ++inner;
    }
    EXPECT_FALSE(outer.overBudget());
    // 4 is 2 outer rows times 2 inner rows; a shared count would have cut the inner loops short.
    EXPECT_EQ(inner, 4);
}

TEST_F(SqliteDatabaseTest, LengthsAreLimited)
{
    librarydb::create(path("library.db"), "create table t (a);");
    SqliteDatabase db = SqliteDatabase::openReadOnly(path("library.db"));
    // The blob size is only known when the statement runs, so prepare succeeds and the first step
    // must fail with SQLITE_TOOBIG.
    SqliteStatement big = db.prepare("select zeroblob(100000000)");
    ASSERT_TRUE(big.isValid());
    LogCapture log;
    EXPECT_FALSE(big.step());
    EXPECT_EQ(big.lastResult(), SQLITE_TOOBIG);
    EXPECT_TRUE(log.contains("Couldn't read"));
    // A literal of 2 << 20 = 2097152 characters makes the SQL text itself too long, so this one is
    // refused already at prepare.
    EXPECT_FALSE(db.prepare("select '" + std::string(2 << 20, 'x') + "'").isValid());
}

TEST_F(SqliteDatabaseTest, OnlyRegularFilesAreOpened)
{
    // Opening a FIFO for reading waits for a writer and /dev/zero gives bytes without end; the
    // link is followed, so the check must look at what a path points to.
    ASSERT_EQ(::mkfifo(path("fifo.db").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", path("zero.db").c_str()), 0);
    // Each of the three ways of opening must refuse both paths, and openReadOnly must also report
    // a result code other than SQLITE_OK.
    for (const char *name : {"fifo.db", "zero.db"}) {
        SCOPED_TRACE(name);
        int rc = SQLITE_OK;
        EXPECT_FALSE(SqliteDatabase::openReadOnly(path(name), &rc).isOpen());
        EXPECT_NE(rc, SQLITE_OK);
        EXPECT_FALSE(SqliteDatabase::openIfPresent(path(name)).isOpen());
        EXPECT_FALSE(SqliteDatabase::openTemporaryCopy(path(name)).isOpen());
    }
}

} // namespace
