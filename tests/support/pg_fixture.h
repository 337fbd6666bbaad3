// The test server for gtest: one PostgreSQL server per test process, started before the first
// test and stopped after the last (and by its watchdog when the process dies another way), and a
// fresh database for each test that asks for one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive/pg/address.h"
#include "archive/pg/pq.h"
#include "tests/support/pg_server.h"

namespace testing_support {

class PgEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Error(); }
    void TearDown() override { EXPECT_TRUE(server.Stop()) << server.Error(); }
    PgServer server;
};

inline PgEnvironment* const g_pgEnvironment =
    static_cast<PgEnvironment*>(::testing::AddGlobalTestEnvironment(new PgEnvironment));

inline PgServer& TestServer() { return g_pgEnvironment->server; }

// A superuser's connection to the test server's database dbname.
inline archive::pq::Connection Superuser(const std::string& dbname = "postgres") {
    return archive::pq::Connection::Open(TestServer().Uri(dbname), std::chrono::seconds(10));
}

// The server address of uri, which the test expects to be sound.
inline archive::pg::ServerAddress Address(const std::string& uri) {
    archive::pg::ServerAddress address;
    std::string error;
    EXPECT_TRUE(archive::pg::ParseServerAddress(uri, address, error)) << error;
    return address;
}

// Creates an empty database of its own for the calling test and gives its URI.
inline std::string FreshDatabase() {
    static int counter = 0;
    const std::string name = "test_" + std::to_string(++counter);
    archive::pq::Connection admin = Superuser();
    EXPECT_TRUE(admin.Ok()) << admin.Error();
    // Names cannot be parameters; these are our own.
    const auto dropped = admin.Exec("DROP DATABASE IF EXISTS " + name);
    EXPECT_TRUE(dropped.Ok()) << dropped.Error();
    const auto created = admin.Exec("CREATE DATABASE " + name);
    EXPECT_TRUE(created.Ok()) << created.Error();
    return TestServer().Uri(name);
}

}  // namespace testing_support
