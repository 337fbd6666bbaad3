// The shared archive's address: what libpq reads is taken, a password is refused wherever it
// sits, and the text shown in messages never holds one.
#include "archive/pg/address.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(address.conninfo, text);
        EXPECT_EQ(address.shown, text);
    }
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
