// SPDX-License-Identifier: GPL-3.0-or-later
// The archive never loses a committed record, not even to a reading command: damage in the log
// or the main file is found by check, no reading command changes a byte of any file, the next
// export archives into a new file beside the damaged one, and recover brings back every record
// whose bytes are intact. Whatever stands at the archive's path that is no archive (a FIFO, a
// folder, a link to nothing, a folder the user may not enter) is a failure with its reason, and
// a read-only folder or a full disk still reads.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "archive/sqlite.h"
#include "archive/sqlite_store.h"
#include "tests/archive/synthetic_record.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Cli;
using clitest::ParseJson;

constexpr unsigned kNobody = 65534;
constexpr std::uint32_t kInMain = 5;  // records merged into the main file
constexpr std::uint32_t kInLog = 6;   // records committed in the log only
constexpr std::uint32_t kSerial = 20240000;

// Every file of a folder with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        files[it->path().filename().string()] = ReadFile(it->path().string());
    }
    return files;
}

void FlipByte(const std::string& path, std::uintmax_t offset) {
    std::string bytes = ReadFile(path);
    ASSERT_LT(offset, bytes.size()) << path;
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x10);
    WriteFile(path, bytes);
}

std::set<std::uint32_t> ListedSerials(const std::optional<unsigned> user = std::nullopt) {
    std::set<std::uint32_t> serials;
    const auto list = Cli({"archive", "list", "--json"}, user);
    const auto json = ParseJson(list.out);
    if (!json.is_array()) return serials;
    for (const auto& entry : json) {
        serials.insert(static_cast<std::uint32_t>(std::stoul(entry["serial"].get<std::string>())));
    }
    return serials;
}

class ArchiveDamage : public clitest::CliTest {
  public:
    std::string Folder() const { return (m_data.Path() / "vistrel").string(); }
    std::string ArchivePath() const { return Folder() + "/archive.sqlite3"; }

    // A real archive as a writer killed while it held it leaves it: records in the main file,
    // more committed in the log beside its index.
    void MakeArchive() {
        fs::create_directories(Folder());
        {
            auto opened = archive::OpenSqliteStore(ArchivePath());
            ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
            for (std::uint32_t n = 0; n < kInMain; ++n) Put(*opened.store, n);
        }
        auto opened = archive::OpenSqliteStore(ArchivePath());
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        for (std::uint32_t n = kInMain; n < kInMain + kInLog; ++n) Put(*opened.store, n);
        const auto held = Files(Folder());
        ASSERT_TRUE(held.contains("archive.sqlite3-wal") && held.contains("archive.sqlite3-shm"));
        opened.store.reset();
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        for (const auto& [name, bytes] : held) {
            if (name.starts_with("archive.sqlite3")) WriteFile(Folder() + "/" + name, bytes);
        }
    }

    static void Put(archive::Store& store, std::uint32_t n) {
        ASSERT_TRUE(
            store.Put(archive_test::SyntheticRecord(kSerial + n, archive_test::NthStart(n), 20, n))
                .error.ok());
    }

    static std::set<std::uint32_t> AllSerials() {
        std::set<std::uint32_t> all;
        for (std::uint32_t n = 0; n < kInMain + kInLog; ++n) all.insert(kSerial + n);
        return all;
    }

    std::uintmax_t WalSize() const { return fs::file_size(ArchivePath() + "-wal"); }
    static constexpr std::uintmax_t kFrame = 24 + 4096;

    TempDir m_out;
};

TEST_F(ArchiveDamage, DamageIsReportedNeverMadeWorseAndRecovered) {
    struct Case {
        const char* what;
        std::function<void(ArchiveDamage&)> spoil;
        const char* reported;  // in check's standard error
        bool everyRecordIntact;
    };
    const Case cases[] = {
        {"a bit flipped in the first frame of the log",
         [](ArchiveDamage& t) { FlipByte(t.ArchivePath() + "-wal", 32 + 24 + 1000); }, "frame 1 of",
         true},
        {"a salt of the second frame changed",
         [](ArchiveDamage& t) { FlipByte(t.ArchivePath() + "-wal", 32 + kFrame + 9); },
         "frame 2 of", true},
        {"the log's magic number changed",
         [](ArchiveDamage& t) { FlipByte(t.ArchivePath() + "-wal", 2); }, "header of the log",
         true},
        {"the log cut short in a frame",
         [](ArchiveDamage& t) {
             fs::resize_file(t.ArchivePath() + "-wal",
                             32 + kFrame * (t.WalSize() / kFrame / 2) + 77);
         },
         "cut short", false},
        {"the main file's header string changed",
         [](ArchiveDamage& t) {
             // Merged first: while the log holds page 1, SQLite reads that copy instead.
             ASSERT_TRUE(archive::OpenSqliteStore(t.ArchivePath()).error.ok());
             FlipByte(t.ArchivePath(), 3);
         },
         "not an SQLite database", true},
        {"a unique index pointing at another index's pages, a trip archived twice",
         [](ArchiveDamage& t) {
             // The unique index taken out of the schema, a trip inserted again, the index put
             // back as it was: it lacks the new row, as a damaged index would.
             archive::sqlite::Database db;
             std::int64_t root = 0;
             std::string table;
             const std::string unique = ", UNIQUE (serial, start_key)";
             ASSERT_TRUE(db.Open(t.ArchivePath(), false).ok());
             ASSERT_TRUE(
                 db.QueryText("SELECT sql FROM sqlite_schema WHERE name = 'records'", table).ok());
             ASSERT_EQ(table.find('\''), std::string::npos);
             ASSERT_TRUE(db.QueryInt("SELECT rootpage FROM sqlite_schema WHERE name = "
                                     "'sqlite_autoindex_records_1'",
                                     root)
                             .ok());
             ASSERT_TRUE(db.Exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
                                 "replace(sql, '" +
                                 unique +
                                 "', '') WHERE name = 'records'; "
                                 "DELETE FROM sqlite_schema WHERE name = "
                                 "'sqlite_autoindex_records_1'")
                             .ok());
             db.Close();
             ASSERT_TRUE(db.Open(t.ArchivePath(), false).ok());
             ASSERT_TRUE(db.Exec("INSERT INTO records (serial, start_key, stop_key, type, "
                                 "language, sample_count, excursions, first_downloaded, "
                                 "last_downloaded, host, program_version) SELECT serial, "
                                 "start_key, stop_key, type, language, sample_count, excursions, "
                                 "first_downloaded, last_downloaded, host, program_version FROM "
                                 "records WHERE id = 1; INSERT INTO record_bytes SELECT "
                                 "last_insert_rowid(), settings, header, note, temperature, "
                                 "humidity, digest FROM record_bytes WHERE id = 1")
                             .ok());
             db.Close();
             ASSERT_TRUE(db.Open(t.ArchivePath(), false).ok());
             ASSERT_TRUE(db.Exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = '" +
                                 table +
                                 "' WHERE "
                                 "name = 'records'; INSERT INTO sqlite_schema VALUES ('index', "
                                 "'sqlite_autoindex_records_1', 'records', " +
                                 std::to_string(root) + ", NULL)")
                             .ok());
         },
         "archived 2 times", true},
    };
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20239999", 30));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        MakeArchive();
        c.spoil(*this);
        if (HasFatalFailure()) return;

        // Reading commands: the damage named, not a byte of any file changed, nothing made.
        const auto before = Files(Folder());
        const auto check = Cli({"archive", "check"});
        EXPECT_EQ(check.exitCode, 1) << check.out;
        EXPECT_NE(check.err.find(c.reported), std::string::npos) << check.err;
        Cli({"archive", "list"});
        Cli({"archive", "show", "1"});
        Cli({"archive", "export", "1", "--format", "json", "--output", m_out.File("1.json")});
        EXPECT_EQ(Files(Folder()), before);

        // The next export succeeds, warns, and archives into a new file; the damaged one is kept.
        const auto exported = Cli({"export", "--format", "csv", "--output", m_out.File("x.csv")});
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_NE(exported.err.find("warning: the archive is damaged"), std::string::npos)
            << exported.err;
        EXPECT_EQ(ListedSerials(), std::set<std::uint32_t>{20239999});
        const auto setAside = archive::SetAsideArchives(ArchivePath());
        ASSERT_EQ(setAside.size(), 1u);
        EXPECT_EQ(ReadFile(setAside[0]), before.at("archive.sqlite3"));

        // Recovery brings back every record whose bytes are intact, each checked on the way.
        const auto recovered = Cli({"archive", "recover"});
        EXPECT_NE(recovered.out.find("records recovered from " + setAside[0]), std::string::npos)
            << recovered.out << recovered.err;
        std::set<std::uint32_t> expected = AllSerials();
        expected.insert(20239999);
        const auto serials = ListedSerials();
        if (c.everyRecordIntact) {
            EXPECT_EQ(serials, expected) << recovered.err;
        } else {
            EXPECT_GE(serials.size(), kInMain + 1);
            EXPECT_TRUE(
                std::includes(expected.begin(), expected.end(), serials.begin(), serials.end()));
        }
        const auto after = Cli({"archive", "check"});
        EXPECT_EQ(after.exitCode, 0) << after.err;
        EXPECT_TRUE(archive::SetAsideArchives(ArchivePath()).empty());
    }
}

TEST_F(ArchiveDamage, WhatIsNoArchiveIsAFailureWithItsReasonAtOnce) {
    struct Case {
        const char* what;
        std::function<void(ArchiveDamage&)> make;
        const char* reason;
        std::optional<unsigned> user;
    };
    const Case cases[] = {
        {"a FIFO", [](ArchiveDamage& t) { ASSERT_EQ(::mkfifo(t.ArchivePath().c_str(), 0600), 0); },
         "is a FIFO", std::nullopt},
        // Another user's FIFO that this user may not write, as the issue found it hang.
        {"another user's FIFO",
         [](ArchiveDamage& t) { ASSERT_EQ(::mkfifo(t.ArchivePath().c_str(), 0644), 0); },
         "is a FIFO", kNobody},
        {"a folder", [](ArchiveDamage& t) { fs::create_directory(t.ArchivePath()); }, "is a folder",
         std::nullopt},
        {"a link to nothing",
         [](ArchiveDamage& t) { fs::create_symlink(t.Folder() + "/gone", t.ArchivePath()); },
         "leads nowhere", std::nullopt},
        {"a folder the user may not enter",
         [](ArchiveDamage& t) {
             t.MakeArchive();
             fs::permissions(t.Folder(), fs::perms::none);
         },
         "Permission denied", kNobody},
    };
    fs::permissions(m_data.Path(), fs::perms::owner_all | fs::perms::others_exec);
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20239998", 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::permissions(Folder(), fs::perms::owner_all, ec);
        fs::remove_all(Folder(), ec);
        fs::create_directories(Folder());
        fs::permissions(Folder(), fs::perms::owner_all | fs::perms::others_exec);
        c.make(*this);
        for (const char* command : {"list", "check"}) {
            const auto run = Cli({"archive", command}, c.user);
            EXPECT_EQ(run.exitCode, 1) << command << ": " << run.out;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << command << ": " << run.err;
            EXPECT_EQ(run.out.find("no archive yet"), std::string::npos) << run.out;
        }
        if (!c.user) {
            const auto exported =
                Cli({"export", "--format", "csv", "--output", m_out.File("x.csv")});
            EXPECT_EQ(exported.exitCode, 0) << exported.err;
            EXPECT_NE(exported.err.find("warning: not archived"), std::string::npos)
                << exported.err;
            EXPECT_FALSE(ReadFile(m_out.File("x.csv")).empty());
        }
    }
    // An empty folder the user may read holds no archive yet: that alone is said so.
    std::error_code ec;
    fs::permissions(Folder(), fs::perms::owner_all, ec);
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    fs::permissions(Folder(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const auto empty = Cli({"archive", "check"}, kNobody);
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_NE(empty.out.find("no archive yet"), std::string::npos) << empty.out;
}

TEST_F(ArchiveDamage, AReadOnlyFolderAndAFullDiskStillRead) {
    fs::permissions(m_data.Path(), fs::perms::owner_all | fs::perms::others_exec);
    struct Case {
        const char* what;
        std::function<void(ArchiveDamage&)> prepare;
    };
    const Case cases[] = {
        {"the log and its index beside the file", [](ArchiveDamage&) {}},
        {"the log without its index",
         [](ArchiveDamage& t) { fs::remove(t.ArchivePath() + "-shm"); }},
        {"the file alone",
         [](ArchiveDamage& t) {
             auto opened = archive::OpenSqliteStore(t.ArchivePath());  // merges the log
             ASSERT_TRUE(opened.error.ok());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::permissions(Folder(), fs::perms::owner_all, ec);
        fs::remove_all(Folder(), ec);
        MakeArchive();
        c.prepare(*this);
        fs::remove(ArchivePath() + "-sound", ec);
        for (const auto& [name, bytes] : Files(Folder())) {
            fs::permissions(Folder() + "/" + name, fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
        }
        fs::permissions(Folder(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        const auto before = Files(Folder());
        EXPECT_EQ(ListedSerials(kNobody), AllSerials());
        const auto check = Cli({"archive", "check"}, kNobody);
        EXPECT_EQ(check.exitCode, 0) << check.err;
        EXPECT_NE(check.out.find("11 records, clean"), std::string::npos) << check.out;
        EXPECT_EQ(Files(Folder()), before);
    }

    // A full disk: the archive on a small file system filled to the last byte.
    const std::string mount = m_out.File("full");
    fs::create_directory(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=512k") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    std::error_code ec;
    fs::permissions(Folder(), fs::perms::owner_all, ec);
    fs::remove_all(Folder(), ec);
    MakeArchive();
    const std::string full = mount + "/vistrel";
    fs::create_directory(full);
    for (const auto& [name, bytes] : Files(Folder())) WriteFile(full + "/" + name, bytes);
    {
        std::ofstream filler(mount + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    ::setenv("XDG_DATA_HOME", mount.c_str(), 1);
    const auto before = Files(full);
    EXPECT_EQ(ListedSerials(), AllSerials());
    const auto check = Cli({"archive", "check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(Files(full), before);
    ::setenv("XDG_DATA_HOME", m_data.Path().c_str(), 1);
}

}  // namespace
