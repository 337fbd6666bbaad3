// The libpq wrapper against the test's own server: values go through as parameters whatever
// they hold, errors come back as values, transactions end uncommitted unless committed, and
// no call waits past the connection's timeout.
#include "archive/pg/pq.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/pg_fixture.h"

using archive::pq::Connection;
using archive::pq::Params;
using archive::pq::Transaction;
using testing_support::FreshDatabase;

namespace {

Connection Open(const std::string& uri) { return Connection::Open(uri, std::chrono::seconds(10)); }

}  // namespace

TEST(PqTest, ParametersTravelAsValuesWhateverTheyHold) {
    Connection db = Open(FreshDatabase());
    ASSERT_TRUE(db.Ok()) << db.Error();
    ASSERT_TRUE(db.ExecScript("CREATE TABLE t (name text, n bigint, b bytea)").Ok());

    std::vector<std::uint8_t> bytes(70000);  // larger than a socket buffer takes at once
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    bytes[0] = 0;
    const std::string hostile = "x'); DROP TABLE t; --\\ \xE4\xB8\xAD";
    for (const std::int64_t n : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1},
                                 std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
        const auto inserted = db.Exec("INSERT INTO t VALUES ($1, $2, $3)",
                                      Params().Text(hostile).Int(n).Bytes(bytes));
        ASSERT_TRUE(inserted.Ok()) << inserted.Error();
        EXPECT_EQ(inserted.Affected(), 1);
        const auto read = db.Exec("SELECT name, n, b FROM t WHERE n = $1 AND name = $2",
                                  Params().Int(n).Text(hostile));
        ASSERT_TRUE(read.Ok()) << read.Error();
        ASSERT_EQ(read.Rows(), 1);
        EXPECT_EQ(read.Text(0, 0), hostile);
        EXPECT_EQ(read.Int(0, 1), n);
        const auto back = read.Bytes(0, 2);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin(), bytes.end()));
        ASSERT_TRUE(db.Exec("DELETE FROM t").Ok());
    }

    const auto widths = db.Exec("SELECT (-5)::int4, (-3)::int2, true, 'x'::text");
    ASSERT_TRUE(widths.Ok()) << widths.Error();
    EXPECT_EQ(widths.Int(0, 0), -5);
    EXPECT_EQ(widths.Int(0, 1), -3);
    EXPECT_EQ(widths.Int(0, 2), 1);
    EXPECT_EQ(widths.Int(0, 3), 0);  // not an integer

    const auto nulls = db.Exec("SELECT $1::text IS NULL, $2::bytea", Params().Null().Null());
    ASSERT_TRUE(nulls.Ok()) << nulls.Error();
    EXPECT_EQ(nulls.Int(0, 0), 1);
    EXPECT_TRUE(nulls.IsNull(0, 1));
    EXPECT_TRUE(nulls.Bytes(0, 1).empty());
    EXPECT_TRUE(nulls.IsNull(5, 0));  // out of range reads as null, never past the result
}

TEST(PqTest, ErrorsComeBackWithTheServersMessageAndState) {
    Connection db = Open(FreshDatabase());
    ASSERT_TRUE(db.Ok()) << db.Error();
    const auto syntax = db.Exec("SELEC 1");
    EXPECT_FALSE(syntax.Ok());
    EXPECT_EQ(syntax.SqlState(), "42601");
    EXPECT_NE(syntax.Error().find("syntax error"), std::string::npos) << syntax.Error();

    ASSERT_TRUE(db.ExecScript("CREATE TABLE u (k int PRIMARY KEY); INSERT INTO u VALUES (1)").Ok());
    const auto duplicate = db.Exec("INSERT INTO u VALUES ($1)", Params().Int(1));
    EXPECT_FALSE(duplicate.Ok());
    EXPECT_EQ(duplicate.SqlState(), "23505");
    // The connection stays usable after an error.
    EXPECT_TRUE(db.Exec("SELECT 1").Ok());

    // The first error of a script is the one reported.
    const auto script = db.ExecScript("SELECT 1; SELECT nosuchcolumn FROM u; SELECT 2");
    EXPECT_FALSE(script.Ok());
    EXPECT_EQ(script.SqlState(), "42703");

    Connection nowhere = Open("postgresql:///postgres?host=/nonexistent-vistrel&user=x");
    EXPECT_FALSE(nowhere.Ok());
    EXPECT_FALSE(nowhere.Error().empty());
    const auto refused = nowhere.Exec("SELECT 1");
    EXPECT_FALSE(refused.Ok());
    EXPECT_FALSE(refused.Error().empty());
}

TEST(PqTest, TransactionsRollBackUnlessCommitted) {
    const std::string uri = FreshDatabase();
    Connection db = Open(uri);
    ASSERT_TRUE(db.Ok()) << db.Error();
    ASSERT_TRUE(db.ExecScript("CREATE TABLE t (k int PRIMARY KEY)").Ok());
    {
        Transaction tx(db);
        ASSERT_TRUE(tx.Begin().Ok());
        ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (1)").Ok());
    }  // out of scope uncommitted
    {
        Transaction tx(db);
        ASSERT_TRUE(tx.Begin("ISOLATION LEVEL SERIALIZABLE").Ok());
        ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (2)").Ok());
        ASSERT_TRUE(tx.Commit().Ok());
    }
    {
        // A statement failed inside: COMMIT rolls back, and says so.
        Transaction tx(db);
        ASSERT_TRUE(tx.Begin().Ok());
        ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (3)").Ok());
        EXPECT_FALSE(db.Exec("INSERT INTO t VALUES (2)").Ok());
        EXPECT_FALSE(tx.Commit().Ok());
    }
    Connection other = Open(uri);
    const auto rows = other.Exec("SELECT k FROM t ORDER BY k");
    ASSERT_TRUE(rows.Ok()) << rows.Error();
    ASSERT_EQ(rows.Rows(), 1);
    EXPECT_EQ(rows.Int(0, 0), 2);
}

TEST(PqTest, NoCallWaitsPastTheTimeout) {
    const std::string uri = FreshDatabase();
    Connection db = Open(uri);
    ASSERT_TRUE(db.Ok()) << db.Error();
    ASSERT_TRUE(db.ExecScript("CREATE TABLE t (k int)").Ok());
    db.SetTimeout(std::chrono::milliseconds(300));
    Transaction tx(db);
    ASSERT_TRUE(tx.Begin().Ok());
    ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (1)").Ok());
    const auto start = std::chrono::steady_clock::now();
    const auto slow = db.Exec("SELECT pg_sleep(20)");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(slow.Ok());
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(slow.Error().find("no answer"), std::string::npos) << slow.Error();
    // The connection is given up, its transaction never committed.
    EXPECT_FALSE(db.Ok());
    EXPECT_FALSE(tx.Commit().Ok());
    Connection other = Open(uri);
    const auto rows = other.Exec("SELECT count(*) FROM t");
    ASSERT_TRUE(rows.Ok()) << rows.Error();
    EXPECT_EQ(rows.Int(0, 0), 0);
}

TEST(PqTest, ServerGoneMidSessionIsAnError) {
    Connection db = Open(FreshDatabase());
    ASSERT_TRUE(db.Ok()) << db.Error();
    Connection admin = testing_support::Superuser();
    ASSERT_TRUE(
        admin.Exec("SELECT pg_terminate_backend($1::int)", Params().Int(db.BackendPid())).Ok());
    const auto after = db.Exec("SELECT 1");
    EXPECT_FALSE(after.Ok());
    EXPECT_FALSE(after.Error().empty());
    EXPECT_FALSE(db.Ok());
}
