// The shared archive's address: what libpq reads is taken, a password is refused wherever it
// sits, and the text shown in messages never holds one.
#include "archive/pg/address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using archive::pg::ParseServerAddress;
using archive::pg::ServerAddress;
using archive::pg::WithoutPassword;

TEST(ServerAddressTest, TakesWhatLibpqReadsWithoutAPassword) {
    for (const std::string text :
         {"postgresql://archive.example/loggers", "postgres://qa@archive.example:5433/loggers",
          "postgresql:///loggers?host=/run/postgresql", "service=loggers",
          "host=archive.example dbname=loggers user=qa",
          "postgresql://[2001:db8::1]:5432/loggers?sslmode=verify-full"}) {
        ServerAddress address;
        std::string error;
        EXPECT_TRUE(ParseServerAddress(text, address, error)) << text << ": " << error;
        EXPECT_EQ(address.conninfo.substr(0, text.size()), text);
        EXPECT_EQ(address.shown, text);
    }
}

// A server over the network is reached with verified TLS unless the address says otherwise;
// asking for less there is warned of. Sockets and loopback stay as they are.
TEST(ServerAddressTest, ANetworkServerGetsVerifiedTls) {
    ::unsetenv("PGSSLMODE");
    ::unsetenv("PGHOST");
    ::unsetenv("PGHOSTADDR");
    struct Case {
        const char* text;
        const char* conninfo;
        bool warned;
    };
    const Case cases[] = {
        {"postgresql://archive.example/loggers",
         "postgresql://archive.example/loggers?sslmode=verify-full", false},
        {"postgresql://archive.example/loggers?connect_timeout=3",
         "postgresql://archive.example/loggers?connect_timeout=3&sslmode=verify-full", false},
        {"host=10.0.0.5 dbname=loggers", "host=10.0.0.5 dbname=loggers sslmode=verify-full", false},
        {"postgresql://localhost,archive.example/loggers",
         "postgresql://localhost,archive.example/loggers?sslmode=verify-full", false},
        {"postgresql://archive.example/loggers?sslmode=require",
         "postgresql://archive.example/loggers?sslmode=require", false},
        {"postgresql://archive.example/loggers?sslmode=disable",
         "postgresql://archive.example/loggers?sslmode=disable", true},
        {"host=archive.example sslmode=prefer", "host=archive.example sslmode=prefer", true},
        {"postgresql://[::1]/loggers?sslmode=allow", "postgresql://[::1]/loggers?sslmode=allow",
         false},
        {"postgresql://localhost/loggers", "postgresql://localhost/loggers", false},
        {"postgresql://127.0.0.1:5433/loggers", "postgresql://127.0.0.1:5433/loggers", false},
        {"postgresql:///loggers?host=/run/postgresql", "postgresql:///loggers?host=/run/postgresql",
         false},
        {"postgresql:///loggers", "postgresql:///loggers", false},
        {"service=loggers", "service=loggers", false},
    };
    for (const Case& c : cases) {
        ServerAddress address;
        std::string error;
        ASSERT_TRUE(ParseServerAddress(c.text, address, error)) << c.text << ": " << error;
        EXPECT_EQ(address.conninfo, c.conninfo);
        EXPECT_EQ(address.shown, c.text);
        EXPECT_EQ(!address.warning.empty(), c.warned) << c.text << ": " << address.warning;
        if (c.warned) {
            EXPECT_NE(address.warning.find("unencrypted"), std::string::npos);
        }
    }
    // The environment's mode counts as the address's own.
    ::setenv("PGSSLMODE", "disable", 1);
    ServerAddress address;
    std::string error;
    ASSERT_TRUE(ParseServerAddress("postgresql://archive.example/loggers", address, error));
    EXPECT_EQ(address.conninfo, "postgresql://archive.example/loggers");
    EXPECT_NE(address.warning.find("sslmode=disable"), std::string::npos);
    ::unsetenv("PGSSLMODE");
}

TEST(ServerAddressTest, RefusesAPasswordAndNeverShowsIt) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://qa:S3cret@archive.example/loggers",
         "postgresql://qa@archive.example/loggers"},
        {"postgresql://qa:S3cret@h1,h2:5433/loggers?sslmode=require",
         "postgresql://qa@h1,h2:5433/loggers?sslmode=require"},
        {"postgresql://archive.example/loggers?password=S3cret&sslmode=require",
         "postgresql://archive.example/loggers?sslmode=require"},
        {"postgresql://archive.example/loggers?pass%77ord=S3cret",
         "postgresql://archive.example/loggers"},
        {"postgresql://qa:S3cret@archive.example", "postgresql://qa@archive.example"},
        {"host=archive.example password=S3cret dbname=loggers",
         "host=archive.example dbname=loggers"},
        {"host=archive.example password = 'S3 cret\\'x' dbname=loggers",
         "host=archive.example dbname=loggers"},
        // libpq's user info runs to the first '@' before any '/': a '?' is the password's.
        {"postgresql://qa:S3?cret2@archive.example/loggers",
         "postgresql://qa@archive.example/loggers"},
        {"postgresql://qa:S3?x=1&y@archive.example", "postgresql://qa@archive.example"},
        // A later empty password parameter hides the earlier one from libpq, not from the file.
        {"postgresql://qa:S3cret@archive.example/loggers?password=",
         "postgresql://qa@archive.example/loggers"},
        {"postgresql://archive.example/loggers?password=S3cret&sslmode=require&password=",
         "postgresql://archive.example/loggers?sslmode=require"},
        {"postgresql://qa:@archive.example/loggers", "postgresql://qa@archive.example/loggers"},
        {"postgresql://archive.example/loggers?password=", "postgresql://archive.example/loggers"},
        {"host=archive.example password='' dbname=loggers", "host=archive.example dbname=loggers"},
        {"host=archive.example password=S3cret password='' dbname=loggers",
         "host=archive.example dbname=loggers"},
    };
    for (const Case& c : cases) {
        ServerAddress address;
        std::string error;
        EXPECT_FALSE(ParseServerAddress(c.text, address, error)) << c.text;
        EXPECT_EQ(WithoutPassword(c.text), c.shown);
        EXPECT_EQ(error.find("S3"), std::string::npos) << error;
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        EXPECT_NE(error.find("~/.pgpass"), std::string::npos) << error;
    }
}

TEST(ServerAddressTest, UnreadableAddressIsRefusedWithoutEchoingIt) {
    for (const std::string text : {"", "postgresql://qa:S3cret@host/db?nosuchparameter=1",
                                   "host=x S3cret", "postgresql://host/db?sslmode"}) {
        ServerAddress address;
        std::string error;
        EXPECT_FALSE(ParseServerAddress(text, address, error)) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("S3"), std::string::npos) << error;
    }
}
