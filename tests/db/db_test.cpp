/*
 * Runs the SQLite wrapper against real files, from opening and pooling through prepared statements
 * and transactions to the query helpers. Each test creates its own TempDatabase first, so the
 * connections, pools and statements declared after it are destroyed before the folder is. A step
 * that must succeed goes through ok(), which throws on an error and so ends the test; a step that
 * must fail keeps its result and has the error inspected. State is read back with query_int and
 * query_text, which prepare a short-lived statement of their own and leave the one under test
 * alone.
 */
#include "db/src/database.h"
#include "tests/db/test_support.h"
#include "tests/support/latch.h"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velkyn::db::Connection;
using velkyn::db::DbError;
using velkyn::db::Pool;
using velkyn::db::PooledConnection;
using velkyn::db::Statement;
using velkyn::db::Transaction;
using velkyn::db::testing::LogCapture;
using velkyn::db::testing::ok;
using velkyn::db::testing::query_int;
using velkyn::db::testing::query_text;
using velkyn::db::testing::TempDatabase;

namespace {

// The foreign key is not deferred, so a child row without a parent is refused by the INSERT
// itself. The parent table is left empty, which makes every "parent_id" an orphan.
constexpr std::string_view create_parent_child = R"(
    CREATE TABLE "parent" ("id" integer NOT NULL PRIMARY KEY);
    CREATE TABLE "child" ("id" integer NOT NULL PRIMARY KEY, "parent_id" integer NOT NULL,
        CONSTRAINT "FK_child" FOREIGN KEY ("parent_id") REFERENCES "parent" ("id"));
)";

} // namespace

TEST(DbConnection, OpenNeverCreatesAMissingFile) {
    TempDatabase db;
    // The folder exists and holds only addons.db, so the open can fail for one reason: the file is
    // not there.
    const auto missing = db.dir() / "missing.db";

    auto pool = Pool::open(missing);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().code, SQLITE_CANTOPEN);
    EXPECT_EQ(pool.error().message, "unable to open database file");
    // An open that first created the file and then failed would still return an error, so the disk
    // is checked as well.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(DbConnection, StatementsAreLoggedAtDebugLevelOnly) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    {
        // The connection is opened before the capture starts, so nothing logged while opening can
        // add to the single line expected. The inner scope puts the previous logger back before
        // the second capture replaces it.
        LogCapture log(spdlog::level::debug);
        ok(connection.exec(R"(SELECT 'probe')"));
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        // The elapsed time differs from run to run, so only the text before it is compared.
        EXPECT_TRUE(lines[0].starts_with("debug SELECT 'probe'; elapsed: ")) << lines[0];
    }
    LogCapture log(spdlog::level::info);
    ok(connection.exec(R"(SELECT 'probe')"));
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST(DbPool, EveryConnectionEnforcesForeignKeysWaitsForLocksAndLogsAhead) {
    TempDatabase db;
    auto pool = ok(Pool::open(db.path(), 3));
    // The borrowed connection is a temporary that lives until the end of this statement, so it is
    // back in the pool before the loop below borrows.
    ok(ok(pool->acquire())->exec(create_parent_child));

    // Held together so the pool has to open three distinct connections.
    std::vector<PooledConnection> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(ok(pool->acquire()));
    }
    EXPECT_EQ(pool->open_connections(), 3);
    for (auto& connection : held) {
        // SQLite keeps foreign_keys, busy_timeout and synchronous per connection and not in the
        // file, so checking one connection would say nothing about the other two.
        EXPECT_EQ(query_int(*connection, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(query_int(*connection, "PRAGMA busy_timeout"), 5000);
        EXPECT_EQ(query_text(*connection, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(query_int(*connection, "PRAGMA synchronous"), 1); // NORMAL
        // Every pass can use id 1 again because the row is never stored. If one connection let it
        // in, the next would fail with a UNIQUE error and the message check would show it.
        auto orphan = connection->exec(R"(INSERT INTO "child" VALUES (1, 42))");
        ASSERT_FALSE(orphan);
        EXPECT_EQ(orphan.error().code, SQLITE_CONSTRAINT);
        EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
    }
}

TEST(DbStatement, OnePreparedInsertServesEveryRow) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    ok(connection.exec(R"(CREATE TABLE "t" ("id" integer NOT NULL PRIMARY KEY, "name" varchar NOT NULL,
                          "note" varchar, "flag" boolean, "big" integer))"));

    // One transaction for all rows, as bulk writes do (and so the test does not wait on a disk sync per row).
    auto tx = ok(Transaction::begin(connection));
    // Prepared once, outside the loop; each row only binds new values and runs the same statement
    // again.
    Statement insert = ok(connection.prepare(R"(INSERT INTO "t" VALUES (?, ?, ?, ?, ?))"));
    constexpr int rows = 500;
    for (int i = 0; i < rows; ++i) {
        {
            // Destroyed before execute(): the statement must have copied the text.
            const std::string name = "name " + std::to_string(i);
            insert.bind(1, i).bind(2, name);
        }
        // Even rows carry text and odd rows an empty optional, which has to arrive as NULL: row 4
        // gets "n4", row 5 gets NULL.
        const std::optional<std::string> note =
            i % 2 == 0 ? std::optional<std::string>("n" + std::to_string(i)) : std::nullopt;
        // 2^40 does not fit in 32 bits, so a value cut to int on the way in or out would show. Row
        // 5 must come back as 1099511627781, not as 5.
        insert.bind(3, note).bind(4, i % 3 == 0).bind(5, (int64_t{1} << 40) + i);
        // execute() returns the number of changed rows, which is 1 for a single-row insert.
        EXPECT_EQ(ok(insert.execute()), 1);
        insert.reset();
    }
    // Text is kept byte for byte: UTF-8 and an embedded NUL survive the round trip.
    const std::string odd("\xc3\x86r\xc3\xb8 \xe2\x9c\x94\0tail", 14);
    // The length of 14 is 5 bytes for the first word, 1 space, 3 for the check mark, 1 NUL and 4
    // for "tail". Without an explicit length the string would end at the NUL and the test would
    // prove nothing. "flag" and "big" are left unbound and become NULL.
    ok(insert.bind(1, rows).bind(2, odd).bind(3, "plain literal").execute());
    insert.reset();
    // reset() cleared every binding, so only the id and name are set here and the rest are NULL.
    ok(insert.bind(1, rows + 1).bind(2, "bare").execute());
    ok(tx.commit());

    Statement select = ok(connection.prepare(R"(SELECT * FROM "t" ORDER BY "id")"));
    int seen = 0;
    while (ok(select.step())) {
        const int id = select.column_int("id");
        // The ids run from 0 without gaps, so the row counter doubles as the expected id. A
        // mismatch ends the test here, as every later row would fail too.
        ASSERT_EQ(id, seen);
        // Rows 500 and 501 were bound differently from the loop's rows and are checked by the next
        // query.
        if (id < rows) {
            EXPECT_EQ(select.column_text("name"), "name " + std::to_string(id));
            EXPECT_EQ(select.column_optional_text("note"),
                      id % 2 == 0 ? std::optional<std::string>("n" + std::to_string(id)) : std::nullopt);
            EXPECT_EQ(select.column_bool("flag"), id % 3 == 0);
            EXPECT_EQ(select.column_int64("big"), (int64_t{1} << 40) + id);
        }
        ++seen;
    }
    EXPECT_EQ(seen, rows + 2);

    // Two rows match, 500 and then 501, so the three step() calls below give row, row and end.
    Statement last = ok(connection.prepare(R"(SELECT "name", "note", "flag" FROM "t" WHERE "id" >= ?)"));
    ok(last.bind(1, rows).step());
    EXPECT_EQ(last.column_text(0), odd);
    EXPECT_EQ(last.column_optional_text("NOTE"), "plain literal"); // names match case-insensitively
    ok(last.step());
    EXPECT_EQ(last.column_text("name"), "bare");
    EXPECT_TRUE(last.column_is_null("note"));
    // The optional readers keep NULL apart from false and 0, whichever type the column is read as.
    EXPECT_EQ(last.column_optional_bool("flag"), std::nullopt);
    EXPECT_EQ(last.column_optional_int("flag"), std::nullopt);
    EXPECT_FALSE(ok(last.step()));
}

TEST(DbStatement, ReadsByNameAndUnknownNamesReadAsNull) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    // One literal row covers an integer, a number stored as text and a NULL without needing a
    // table.
    Statement row =
        ok(connection.prepare("SELECT 7 AS \"count\", '23' AS \"text_number\", NULL AS \"nothing\""));
    ASSERT_TRUE(ok(row.step()));

    EXPECT_EQ(row.column_count(), 3);
    // Columns count from 0, unlike bind parameters, which start at 1, so index 1 is the second
    // column.
    EXPECT_EQ(row.column_name(1), "text_number");
    EXPECT_EQ(row.column_index("count"), 0);
    EXPECT_EQ(row.column_index("missing"), -1);
    // The value is the text '23'; SQLite converts it when it is read as an integer.
    EXPECT_EQ(row.column_int("text_number"), 23);
    EXPECT_EQ(row.column_optional_int("nothing"), std::nullopt);
    EXPECT_EQ(row.column_optional_int("count"), 7);
    EXPECT_TRUE(row.column_is_null("missing"));
    EXPECT_EQ(row.column_text("missing"), "");
    // An index past the three columns reads as 0, just as an unknown name reads as NULL or empty
    // text, so a misspelt name does not surface as an error.
    EXPECT_EQ(row.column_int(99), 0);
}

TEST(DbStatement, ErrorsAreValuesAndTheStatementStaysUsable) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    // exec() runs several statements from one string, which prepare() refuses further down.
    ok(connection.exec(R"(CREATE TABLE "t" ("id" integer NOT NULL PRIMARY KEY, "name" varchar);
                          INSERT INTO "t" VALUES (1, 'one');)"));
    Statement insert = ok(connection.prepare(R"(INSERT INTO "t" VALUES (?, ?))"));

    // A bad bind is reported by the next execution, not lost.
    auto out_of_range = insert.bind(1, 2).bind(3, "x").execute();
    // The insert has two parameters, so index 3 does not exist. bind() returns the statement for
    // chaining and has no result of its own to carry the error, which is why execute() delivers
    // it.
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().code, SQLITE_RANGE);
    EXPECT_EQ(out_of_range.error().message, "column index out of range");
    // This also drops the remembered bind error: the next execute() reports its own failure and
    // not this one.
    insert.reset();

    // Id 1 was stored by the setup above, so the values bind without trouble and the failure comes
    // from running the insert.
    auto duplicate = insert.bind(1, 1).bind(2, "again").execute();
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT);
    EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.id");
    insert.reset();
    // The same statement succeeds after two failures, which shows that neither of them left it
    // unusable.
    EXPECT_EQ(ok(insert.bind(1, 2).bind(2, "two").execute()), 1);

    // Binding again without reset() after a step is a misuse SQLite refuses; it must surface.
    Statement select = ok(connection.prepare(R"(SELECT "name" FROM "t" WHERE "id" = ?)"));
    ASSERT_TRUE(ok(select.bind(1, 1).step()));
    // What is tested is whether the result holds an error, not whether there was a row; a step
    // that merely found no row would be a success holding false.
    EXPECT_FALSE(select.bind(1, 2).step());
    // After the reset the parameter can be bound again, and id 2 finds the row that was inserted
    // after the failures.
    select.reset();
    ASSERT_TRUE(ok(select.bind(1, 2).step()));
    EXPECT_EQ(select.column_text(0), "two");

    auto syntax = connection.prepare("SELEKT 1");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
    EXPECT_EQ(syntax.error().message, "near \"SELEKT\": syntax error");

    // prepare() takes one statement; a second one is refused rather than silently dropped.
    EXPECT_FALSE(connection.prepare(R"(DELETE FROM "t"; DROP TABLE "t")"));
    // A closing semicolon with blanks after it does not count as a second statement.
    EXPECT_TRUE(connection.prepare(R"(SELECT 1;  )"));
    // Blank text compiles to no statement at all, so there is nothing to hand back and it counts
    // as an error.
    EXPECT_FALSE(connection.prepare("  "));
    // Both rows are still there, so the refused pair above did not run its DELETE either.
    EXPECT_EQ(query_int(connection, R"(SELECT count(*) FROM "t")"), 2);

    auto failed_exec =
        connection.exec(R"(INSERT INTO "t" VALUES (3, 'three'); INSERT INTO "nope" VALUES (1))");
    // The statements run one after another with no transaction around them, so the first insert is
    // already committed when the second fails. changes() still reports that one row.
    ASSERT_FALSE(failed_exec);
    EXPECT_EQ(failed_exec.error().message, "no such table: nope");
    EXPECT_EQ(connection.changes(), 1);
}

TEST(DbTransaction, RollsBackUnlessCommitted) {
    TempDatabase db;
    auto pool = ok(Pool::open(db.path(), 2));
    // The reader is a separate connection and sees committed data only. Asking the writer instead
    // would also show rows that are still pending.
    PooledConnection writer = ok(pool->acquire());
    PooledConnection reader = ok(pool->acquire());
    ok(writer->exec(R"(CREATE TABLE "t" ("id" integer NOT NULL PRIMARY KEY))"));
    // group_concat over no rows gives NULL, so an empty table reads as nullopt and not as an empty
    // string.
    const auto ids = [&] {
        return query_text(*reader, R"(SELECT group_concat("id") FROM "t")");
    };

    {
        // No commit follows, so leaving the scope has to undo the insert of id 1.
        auto tx = ok(Transaction::begin(*writer));
        ok(writer->exec(R"(INSERT INTO "t" VALUES (1))"));
    }
    EXPECT_EQ(ids(), std::nullopt);

    {
        auto tx = ok(Transaction::begin(*writer));
        ok(writer->exec(R"(INSERT INTO "t" VALUES (2))"));
        ok(tx.commit());
        EXPECT_FALSE(tx.commit()); // finished transactions refuse a second commit
    }
    EXPECT_EQ(ids(), "2");

    {
        auto tx = ok(Transaction::begin(*writer));
        ok(writer->exec(R"(INSERT INTO "t" VALUES (3))"));
        ok(tx.rollback());
        // A rollback finishes the transaction as well, so a later commit is refused and id 3 stays
        // out.
        EXPECT_FALSE(tx.commit());
    }
    EXPECT_EQ(ids(), "2");

    {
        // The moved-from transaction must not roll back what the new owner commits.
        auto tx = ok(Transaction::begin(*writer));
        // owner is destroyed first, then the moved-from tx. If tx still took itself for active, it
        // would try to end a transaction it no longer owns.
        Transaction owner = std::move(tx);
        ok(writer->exec(R"(INSERT INTO "t" VALUES (4))"));
        ok(owner.commit());
    }
    EXPECT_EQ(ids(), "2,4");
    // SQLite reports 0 while a transaction is open, so a nonzero value shows that none of the
    // blocks above left one behind.
    EXPECT_NE(sqlite3_get_autocommit(writer->handle()), 0);
}

TEST(DbTransaction, FailedCommitStaysOpenAndIsRolledBackOnDestruction) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    // A deferred foreign key is only checked at COMMIT, which then fails and leaves the transaction open.
    ok(connection.exec(R"(CREATE TABLE "parent" ("id" integer NOT NULL PRIMARY KEY);
        CREATE TABLE "child" ("id" integer NOT NULL PRIMARY KEY, "parent_id" integer NOT NULL,
            CONSTRAINT "FK_child" FOREIGN KEY ("parent_id") REFERENCES "parent" ("id")
            DEFERRABLE INITIALLY DEFERRED))"));
    {
        auto tx = ok(Transaction::begin(connection));
        // No parent 42 exists, yet the insert succeeds because the check waits for the commit.
        ok(connection.exec(R"(INSERT INTO "child" VALUES (1, 42))"));
        auto committed = tx.commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().code, SQLITE_CONSTRAINT);
        // Zero means the transaction is still open after the failed commit, so its destructor has
        // work left to do.
        EXPECT_EQ(sqlite3_get_autocommit(connection.handle()), 0);
    }
    // Leaving the scope rolled the transaction back: the connection is in autocommit mode again
    // and the orphan row is gone.
    EXPECT_NE(sqlite3_get_autocommit(connection.handle()), 0);
    EXPECT_EQ(query_int(connection, R"(SELECT count(*) FROM "child")"), 0);
}

TEST(DbPool, TwoThreadsWriteAtOnceWithoutLockFailures) {
    TempDatabase db;
    // Four connections are more than the two threads borrow, so they compete for the database's
    // write lock and not for a place in the pool.
    auto pool = ok(Pool::open(db.path(), 4));
    ok(ok(pool->acquire())->exec(R"(CREATE TABLE "t" ("thread" integer NOT NULL, "n" integer NOT NULL))"));

    constexpr int per_thread = 100;
    // Guards errors while both threads run. The comparison at the end needs no lock because the
    // threads have been joined by then.
    std::mutex errors_mutex;
    std::vector<std::string> errors;
    velkyn::testing::Latch start(2);
    // Runs on a plain std::thread, where an escaping exception would end the whole process. Errors
    // are therefore collected through fail() and ok() is not used here.
    const auto writer = [&](int thread) {
        const auto fail = [&](const DbError& error) {
            std::lock_guard lock(errors_mutex);
            errors.push_back(error.message);
        };
        // Neither thread starts writing before the other is ready, so their loops overlap.
        start.arrive_and_wait();
        for (int n = 0; n < per_thread; ++n) {
            // Borrowed anew on each pass and declared before tx. Locals are destroyed in reverse
            // order, so an unfinished transaction is rolled back before its connection returns to
            // the pool, including when a failure leaves the pass through continue.
            auto connection = pool->acquire();
            if (!connection) {
                fail(connection.error());
                continue;
            }
            // Alternate explicit transactions with single auto-committed statements: both must queue.
            // The transactions read before writing, as upserts do: with a deferred BEGIN that is where two
            // writers would deadlock on the lock upgrade and one would fail at once.
            std::optional<Transaction> tx;
            // Each thread writes 50 rows in explicit transactions (n = 0, 2, up to 98) and 50 as
            // single statements.
            if (n % 2 == 0) {
                auto begun = Transaction::begin(**connection);
                if (!begun) {
                    fail(begun.error());
                    continue;
                }
                tx.emplace(std::move(*begun));
                auto count = (*connection)->prepare(R"(SELECT count(*) FROM "t")");
                if (!count) {
                    fail(count.error());
                    continue;
                }
                // One step is enough to start the read. count is destroyed at the end of this
                // block, before the insert and the commit.
                if (auto row = count->step(); !row) {
                    fail(row.error());
                    continue;
                }
            }
            auto insert = (*connection)->prepare(R"(INSERT INTO "t" VALUES (?, ?))");
            if (!insert) {
                fail(insert.error());
                continue;
            }
            if (auto done = insert->bind(1, thread).bind(2, n).execute(); !done) {
                fail(done.error());
                continue;
            }
            // For odd n there is no transaction and the insert has already committed itself.
            if (tx) {
                if (auto committed = tx->commit(); !committed) {
                    fail(committed.error());
                }
            }
        }
    };
    std::thread first(writer, 1);
    std::thread second(writer, 2);
    first.join();
    second.join();

    EXPECT_EQ(errors, std::vector<std::string>{});
    auto connection = ok(pool->acquire());
    EXPECT_EQ(query_int(*connection, R"(SELECT count(*) FROM "t")"), 2 * per_thread);
    // The pairs run from "1-0" to "2-99". A count of 200 distinct ones, together with 200 rows,
    // means that nothing was lost or stored twice.
    EXPECT_EQ(query_int(*connection, R"(SELECT count(DISTINCT "thread" || '-' || "n") FROM "t")"),
              2 * per_thread);
}

TEST(DbPool, AcquireWaitsOnlyWhenEveryConnectionIsBorrowed) {
    TempDatabase db;
    auto pool = ok(Pool::open(db.path(), 2));
    EXPECT_EQ(pool->open_connections(), 1); // connected eagerly

    // With one connection out, the next is handed out at once (a zero wait would fail otherwise).
    std::optional<PooledConnection> first = ok(pool->acquire(0ms));
    PooledConnection second = ok(pool->acquire(0ms));
    EXPECT_EQ(pool->open_connections(), 2);

    // Both connections are out and the limit is 2, so this call can neither reuse one nor open
    // another and has to run into its 20 ms limit.
    auto timed_out = pool->acquire(20ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message, "timed out waiting for a free database connection");

    // launch::async forces a real thread. A deferred task would run only inside get(), and
    // wait_for() would not report a timeout.
    auto waiting = std::async(std::launch::async, [&] { return pool->acquire(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    // Destroying the borrowed connection returns it, which is what lets the waiting thread go on.
    first.reset();
    auto third = waiting.get();
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(query_int(**third, "SELECT 1"), 1);
    // Still 2, so the waiter received the returned connection and not a third one.
    EXPECT_EQ(pool->open_connections(), 2);
}

TEST(DbPool, ConnectionsAreRepairedOrReplacedBeforeReuse) {
    TempDatabase db;
    // With a limit of one, each acquire() gets whatever the previous borrower left behind.
    auto pool = ok(Pool::open(db.path(), 1));
    ok(ok(pool->acquire())->exec(R"(CREATE TABLE "t" ("id" integer NOT NULL PRIMARY KEY))"));

    {
        // A careless borrower: enforcement off and a write transaction left open.
        auto careless = ok(pool->acquire());
        ok(careless->exec(R"(PRAGMA foreign_keys = OFF; BEGIN IMMEDIATE; INSERT INTO "t" VALUES (1))"));
    }
    // The write lock was given up on return: an outside connection can write without waiting it out.
    Connection outside = ok(Connection::open(db.path()));
    ok(outside.exec(R"(INSERT INTO "t" VALUES (2))"));
    {
        auto next = ok(pool->acquire());
        EXPECT_EQ(query_int(*next, "PRAGMA foreign_keys"), 1);
        EXPECT_NE(sqlite3_get_autocommit(next->handle()), 0);
        // Id 1 belonged to the abandoned transaction and was rolled back; only the outside row
        // remains.
        EXPECT_EQ(query_text(*next, R"(SELECT group_concat("id") FROM "t")"), "2");
        // Broken on purpose: no statement can be prepared on it any more.
        sqlite3_limit(next->handle(), SQLITE_LIMIT_SQL_LENGTH, 1);
    }
    // The limit of one byte of SQL belongs to the old connection, so a query can only work here if
    // the pool has opened a new one.
    auto replaced = ok(pool->acquire());
    EXPECT_EQ(query_int(*replaced, "PRAGMA foreign_keys"), 1);
    // The broken connection no longer counts; otherwise its replacement would have made this 2.
    EXPECT_EQ(pool->open_connections(), 1);
}

TEST(DbQueries, RowLoopOneRowOneValueAndVariadicBind) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    ok(connection.exec(
        R"(CREATE TABLE "t" ("id" integer PRIMARY KEY, "name" varchar NOT NULL, "note" varchar))"));
    const std::optional<std::string> none;
    // The six arguments fill the parameters from left to right whatever their types: int,
    // string_view, optional and literal. An empty optional becomes NULL, and the result is the
    // number of rows inserted.
    EXPECT_EQ(
        ok(velkyn::db::execute(connection, R"(INSERT INTO "t" VALUES (?, ?, ?), (?, ?, ?))", 1,
                               std::string_view("one"), std::optional<std::string>("n1"), 2, "two", none)),
        2);

    std::vector<std::string> names;
    // This reader returns nothing, so the loop runs through all rows. The values after the reader
    // are the parameters: 1 for the id and "none" for the name.
    ok(velkyn::db::for_each_row(
        connection, R"(SELECT "name" FROM "t" WHERE "id" >= ? AND "name" <> ? ORDER BY "id")",
        [&names](const Statement& row) { names.push_back(row.column_text(0)); }, 1, "none"));
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));

    // query_one wraps what the reader returns in an optional, so finding no row is not an error.
    auto pair = ok(velkyn::db::query_one(
        connection, R"(SELECT "id", "name" FROM "t" WHERE "id" = ?)",
        [](const Statement& row) { return std::pair(row.column_int(0), row.column_text(1)); }, 2));
    EXPECT_EQ(pair, std::optional(std::pair(2, std::string("two"))));
    EXPECT_EQ(ok(velkyn::db::query_value<int>(connection, R"(SELECT "id" FROM "t" WHERE "id" = ?)", 9)),
              std::nullopt)
        << "no row";
    EXPECT_EQ(ok(velkyn::db::query_value<std::string>(connection, R"(SELECT count(*) FROM "t")")), "2");
    // A NULL column is an empty optional inside the row's optional.
    EXPECT_EQ(ok(velkyn::db::query_value<std::optional<std::string>>(
                  connection, R"(SELECT "note" FROM "t" WHERE "id" = ?)", 2)),
              std::optional<std::optional<std::string>>(std::in_place, std::nullopt));

    // Errors stay values: a bad statement, a missing parameter count and a broken constraint.
    EXPECT_FALSE(
        velkyn::db::for_each_row(connection, "SELECT nothing FROM", [](const Statement&) {}).has_value());
    // One parameter and two values do not match, and the surplus is an error instead of being
    // ignored.
    EXPECT_FALSE(velkyn::db::query_value<int>(connection, R"(SELECT ?)", 1, 2).has_value());
    // The name column is NOT NULL, so this row is refused when the statement runs.
    EXPECT_FALSE(velkyn::db::execute(connection, R"(INSERT INTO "t" VALUES (?, NULL, NULL))", 3).has_value());
}

TEST(DbQueries, ListsRowsInChunksAndRowLoopsThatStopEarly) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    ok(connection.exec(R"(CREATE TABLE "t" ("id" integer PRIMARY KEY, "name" varchar NOT NULL))"));
    // More rows than one statement may bind with two parameters each, so the insert spans statements.
    std::vector<std::pair<int, std::string>> rows;
    // 20000 rows with two values each need 40000 parameters in total.
    for (int id = 1; id <= 20000; ++id) {
        rows.emplace_back(id, std::string("n").append(std::to_string(id)));
    }
    // first is the index of the row's first parameter. With two per row, the third row of a
    // statement starts at 5 and binds 5 and 6.
    const auto bind_row = [](Statement& statement, int first, const std::pair<int, std::string>& row) {
        statement.bind(first, row.first).bind(first + 1, row.second);
    };
    // The SQL stops at VALUES because insert_rows adds the groups of parameters itself; the 2
    // tells it how many each row takes.
    ok(velkyn::db::insert_rows(connection, R"(INSERT INTO "t" ("id", "name") VALUES)", "", 2, rows,
                               bind_row));
    EXPECT_EQ(query_int(connection, R"(SELECT count(*) FROM "t")"), 20000);
    // The last row would be the one missing if the final, shorter chunk were dropped.
    EXPECT_EQ(query_text(connection, R"(SELECT "name" FROM "t" WHERE "id" = 20000)"), "n20000");
    // The tail closes every statement; a clash the tail does not allow fails as a value.
    ok(velkyn::db::insert_rows(connection, R"(INSERT INTO "t" ("id", "name") VALUES)",
                               R"( ON CONFLICT ("id") DO NOTHING)", 2, rows, bind_row));
    // The same ids again, now with an empty tail, so the first clash is an error. The count below
    // shows that no row was added.
    EXPECT_FALSE(
        velkyn::db::insert_rows(connection, R"(INSERT INTO "t" ("id", "name") VALUES)", "", 2, rows, bind_row)
            .has_value());
    EXPECT_EQ(query_int(connection, R"(SELECT count(*) FROM "t")"), 20000);

    // A list takes one parameter per value and the arguments after it go on from there.
    const std::vector<int> ids{3, 1, 20000};
    // ids fills the first three parameters and "n3" the fourth, which removes id 3. The order
    // comes from the query and not from the list, hence 1 before 20000.
    auto names = ok(velkyn::db::query_all(
        connection, R"(SELECT "name" FROM "t" WHERE "id" IN (?, ?, ?) AND "name" <> ? ORDER BY "id")",
        [](const Statement& row) { return row.column_text(0); }, velkyn::db::each(ids), "n3"));
    EXPECT_EQ(names, (std::vector<std::string>{"n1", "n20000"}));
    const std::vector<std::string> none;
    // An empty list takes up no parameter, so 19998 lands on the first one and ids 19999 and 20000
    // match.
    EXPECT_EQ(ok(velkyn::db::query_value<int>(connection, R"(SELECT count(*) FROM "t" WHERE "id" > ?)",
                                              velkyn::db::each(none), 19998)),
              2);

    int seen = 0;
    // This reader returns a bool. Every id is positive, so only the counter decides: true for rows
    // one and two, false for the third.
    ok(velkyn::db::for_each_row(
        connection, R"(SELECT "id" FROM "t" ORDER BY "id")",
        [&seen](const Statement& row) { return ++seen < 3 && row.column_int(0) > 0; }));
    EXPECT_EQ(seen, 3) << "a row reader that says false ends the loop";
}

TEST(DbStatement, StaticTextIsReadWhereItLives) {
    TempDatabase db;
    Connection connection = ok(Connection::open(db.path()));
    ok(connection.exec(R"(CREATE TABLE "t" ("id" integer PRIMARY KEY, "name" varchar, "note" varchar))"));
    Statement insert = ok(connection.prepare(R"(INSERT INTO "t" VALUES (?, ?, ?))"));
    // The second name needs its length of 8, because a plain literal would end at the embedded
    // NUL. The vector is not changed afterwards, so the text given to bind_static stays in place
    // while the inserts run.
    const std::vector<std::string> names{"first", std::string("with\0nul", 8), "\xc3\x86r\xc3\xb8"};
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        insert.bind(1, i).bind_static(2, names[i]);
        // Every pass binds all three parameters, so no value from the previous row can carry over.
        if (i == 0) {
            insert.bind(3, std::nullopt);
        } else {
            insert.bind_static(3, names[0]);
        }
        ok(insert.execute());
    }
    std::vector<std::string> read;
    // coalesce turns the NULL note of the first row into "-", so a missing note is visible in the
    // joined text.
    ok(velkyn::db::for_each_row(
        connection, R"(SELECT "name", coalesce("note", '-') FROM "t" ORDER BY "id")",
        [&read](const Statement& row) { read.push_back(row.column_text(0) + "|" + row.column_text(1)); }));
    EXPECT_EQ(read, (std::vector<std::string>{"first|-", names[1] + "|first", names[2] + "|first"}));
}
