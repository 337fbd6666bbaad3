// The audit trail: what each kind of write adds, earlier versions kept, tampering of every kind
// found and named on a copied archive, the trail append-only in the file itself, archives from
// before the trail adopted, and the chain checked again by an independent script.
#include "archive/audit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "archive/signature.h"
#include "archive/sqlite.h"
#include "archive/sqlite_store.h"
#include "tests/archive/synthetic_record.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using archive_test::NthStart;
using archive_test::SyntheticDownload;
using archive_test::SyntheticRecord;

class AuditTrail : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::string Path() const { return archive::DefaultArchivePath(); }

    // Two trips, the first downloaded again with more samples (its first content kept as
    // version 1), a workbook written and a check recorded: five entries.
    void MakeArchive() {
        ASSERT_TRUE(
            archive::ArchiveDownload(SyntheticDownload(20230001, NthStart(1), 10, 1)).error.ok());
        ASSERT_TRUE(
            archive::ArchiveDownload(SyntheticDownload(20230002, NthStart(2), 10, 2)).error.ok());
        const auto replaced =
            archive::ArchiveDownload(SyntheticDownload(20230001, NthStart(1), 20, 1));
        ASSERT_TRUE(replaced.error.ok());
        ASSERT_EQ(replaced.outcome, archive::PutOutcome::Updated);
        const std::string workbook = dir.File("20230001.xls");
        { std::ofstream(workbook) << "workbook bytes"; }
        ASSERT_TRUE(archive::RecordAudit(
                        archive::FileWrittenEvent(
                            "xls", workbook, SyntheticDownload(20230001, NthStart(1), 20, 1), 1))
                        .ok());
        archive::AuditEvent checked;
        checked.kind = std::string(archive::audit_kind::kChecked);
        checked.comment = "monthly review";
        ASSERT_TRUE(archive::RecordAudit(checked).ok());
    }

    // Runs sql on the archive as an outside program would, the trail's guards dropped first.
    void Tamper(const std::string& sql) {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(Path(), false).ok());
        ASSERT_TRUE(db.Exec("DROP TRIGGER audit_no_update; DROP TRIGGER audit_no_delete;"
                            "DROP TRIGGER record_versions_no_update;" +
                            sql)
                        .ok())
            << sql;
    }

    TempDir dir;
};

TEST_F(AuditTrail, EachWriteAddsItsEntryChainedToTheOneBefore) {
    MakeArchive();
    const auto list = archive::ListAudit(Path());
    ASSERT_TRUE(list.error.ok()) << list.error.Message();
    ASSERT_EQ(list.entries.size(), 5u);
    const auto& e = list.entries;
    const nlohmann::json added = nlohmann::json::parse(e[0].details);
    const nlohmann::json replaced = nlohmann::json::parse(e[2].details);
    const nlohmann::json exported = nlohmann::json::parse(e[3].details);
    EXPECT_EQ(e[0].kind, "archived");
    EXPECT_EQ(added["outcome"], "added");
    EXPECT_EQ(added["sha256"],
              archive::Hex(archive::RecordSha256(SyntheticRecord(20230001, NthStart(1), 10, 1))));
    EXPECT_EQ(replaced["outcome"], "replaced");
    EXPECT_EQ(replaced["version"], 1);
    EXPECT_EQ(replaced["previous_sha256"], added["sha256"]);
    EXPECT_EQ(replaced["samples"], 20);
    EXPECT_EQ(e[3].kind, "exported");
    EXPECT_EQ(exported["format"], "xls");
    EXPECT_EQ(exported["size"], 14);
    EXPECT_EQ(exported["sha256"],
              archive::Hex(archive::Sha256(
                  std::span(reinterpret_cast<const std::uint8_t*>("workbook bytes"), 14))));
    EXPECT_EQ(e[4].comment, "monthly review");
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].seq, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(e[i].hash, archive::AuditHash(e[i]));
        EXPECT_EQ(e[i].previous, i == 0 ? archive::Sha256Digest{} : e[i - 1].hash);
        EXPECT_FALSE(e[i].user.empty());
        EXPECT_FALSE(e[i].host.empty());
    }
    // A download of the same bytes again is an entry, and no new version.
    ASSERT_TRUE(
        archive::ArchiveDownload(SyntheticDownload(20230002, NthStart(2), 10, 2)).error.ok());
    const auto again = archive::ListAudit(Path(), {.serial = "20230002"});
    ASSERT_EQ(again.entries.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(again.entries[1].details)["outcome"], "unchanged");
    // Fewer samples than archived: the archived bytes are kept, and the entry names them.
    ASSERT_TRUE(
        archive::ArchiveDownload(SyntheticDownload(20230002, NthStart(2), 5, 2)).error.ok());
    const auto kept = nlohmann::json::parse(archive::ListAudit(Path()).entries.back().details);
    EXPECT_EQ(kept["outcome"], "kept");
    EXPECT_EQ(kept["samples"], 10);
    const auto verify = archive::VerifyAudit(Path());
    ASSERT_TRUE(verify.error.ok());
    EXPECT_TRUE(verify.verdict.intact()) << verify.verdict.problems.front();
    EXPECT_EQ(verify.verdict.records, 3u);  // two records and one earlier version
}

// A file's entry handed over while the archive waits for it (the file being written on another
// thread): the archive holds no write lock while it waits, so another writer goes first, and the
// entry it is given still lands in the record's commit, right after the record's own.
TEST_F(AuditTrail, AnEntryWaitedForJoinsTheRecordsCommitWithoutHoldingOthersUp) {
    const std::string csv = dir.File("20230001.csv");
    { std::ofstream(csv) << "no,time\r\n"; }
    const device::DownloadedRecord download = SyntheticDownload(20230001, NthStart(1), 10, 1);
    for (const bool written : {true, false}) {
        SCOPED_TRACE(written ? "a file written" : "nothing written");
        std::string warning;
        const archive::PutResult put = archive::ArchiveDownloadAwaiting(
            download, Path(), &warning, std::nullopt, nullptr,
            [&]() -> std::optional<archive::AuditEvent> {
                archive::AuditEvent meanwhile;
                meanwhile.kind = std::string(archive::audit_kind::kChecked);
                EXPECT_TRUE(archive::RecordAudit(meanwhile, Path()).ok());
                if (!written) return std::nullopt;
                return archive::FileWrittenEvent("csv", csv, download);
            });
        ASSERT_TRUE(put.error.ok()) << put.error.Message();
        EXPECT_TRUE(warning.empty());
        const auto list = archive::ListAudit(Path());
        ASSERT_TRUE(list.error.ok());
        std::vector<std::string> kinds;
        for (const archive::AuditEntry& e : list.entries) kinds.push_back(e.kind);
        const std::vector<std::string> expected =
            written ? std::vector<std::string>{"checked", "archived", "exported"}
                    : std::vector<std::string>{"checked", "archived", "exported", "checked",
                                               "archived"};
        EXPECT_EQ(kinds, expected);
        if (written) {
            EXPECT_EQ(list.entries.back().recordId, put.id);
        }
    }
    const auto verify = archive::VerifyAudit(Path());
    ASSERT_TRUE(verify.error.ok());
    EXPECT_TRUE(verify.verdict.intact()) << verify.verdict.problems.front();
}

TEST_F(AuditTrail, TamperingIsFoundAndNamed) {
    struct Case {
        const char* what;
        std::string sql;
        std::optional<std::int64_t> firstBroken;
        std::string named;  // in the first problem
    };
    const std::vector<Case> cases = {
        {"a byte of an entry", "UPDATE audit SET comment = 'monthly revieW' WHERE seq = 5", 5,
         "entry 5 (checked"},
        {"an entry's time", "UPDATE audit SET at = at - 86400 WHERE seq = 2", 2,
         "entry 2 (archived"},
        {"a byte of a record",
         "UPDATE record_bytes SET temperature = zeroblob(length(temperature)) WHERE id = 2", 2,
         "record 2's bytes differ from those entry 2 recorded"},
        {"a byte of an earlier version",
         "UPDATE record_versions SET humidity = zeroblob(length(humidity))", 3,
         "record 1 version 1's bytes differ from those entry 3 recorded"},
        {"a deleted entry", "DELETE FROM audit WHERE seq = 3", 3, "entry 3 is missing"},
        {"two entries reordered",
         "UPDATE audit SET seq = -1 WHERE seq = 2; UPDATE audit SET seq = 2 WHERE seq = 3;"
         "UPDATE audit SET seq = 3 WHERE seq = -1",
         2, "entry 2"},
        {"a truncated trail", "DELETE FROM audit WHERE seq > 3", 4,
         "the trail is truncated: it ends at entry 3 but 5 were written"},
        {"an entry's kind and hash replaced",
         "UPDATE audit SET hash = zeroblob(32), kind = 'report' WHERE seq = 4", 4, "entry 4"},
        {"the trail emptied", "DELETE FROM audit", 1, "the trail is truncated"},
    };
    MakeArchive();
    const std::string pristine = dir.File("pristine.sqlite3");
    std::filesystem::copy_file(Path(), pristine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(pristine, Path(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(Path() + "-sound");
        Tamper(c.sql);
        const auto result = archive::VerifyAudit(Path());
        ASSERT_TRUE(result.error.ok()) << result.error.Message();
        const archive::AuditVerdict& v = result.verdict;
        ASSERT_FALSE(v.intact());
        EXPECT_EQ(v.firstBroken, c.firstBroken);
        EXPECT_NE(v.problems.front().find(c.named), std::string::npos) << v.problems.front();
    }
    // The pristine copy itself is intact.
    std::filesystem::copy_file(pristine, Path(), std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(archive::VerifyAudit(Path()).verdict.intact());
}

TEST_F(AuditTrail, TheFileItselfRefusesToChangeOrDropEntries) {
    MakeArchive();
    archive::sqlite::Database db;
    ASSERT_TRUE(db.Open(Path(), false).ok());
    for (const char* sql :
         {"UPDATE audit SET comment = 'x' WHERE seq = 1", "DELETE FROM audit WHERE seq = 5",
          "DELETE FROM record_versions", "UPDATE record_versions SET stop_key = 0"}) {
        const archive::Error error = db.Exec(sql);
        EXPECT_FALSE(error.ok()) << sql;
    }
    db.Close();
    EXPECT_TRUE(archive::VerifyAudit(Path()).verdict.intact());
}

TEST_F(AuditTrail, AnArchiveFromBeforeTheTrailAdoptsItsRecords) {
    ASSERT_TRUE(
        archive::ArchiveDownload(SyntheticDownload(20230001, NthStart(1), 10, 1)).error.ok());
    ASSERT_TRUE(
        archive::ArchiveDownload(SyntheticDownload(20230002, NthStart(2), 10, 2)).error.ok());
    {
        // Back to the schema before the trail: what an older program left.
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(Path(), false).ok());
        ASSERT_TRUE(db.Exec("DROP TABLE audit; DROP TABLE audit_head; DROP TABLE record_versions;"
                            "ALTER TABLE records DROP COLUMN clock_read_at;"
                            "ALTER TABLE records DROP COLUMN zone_offset;"
                            "ALTER TABLE records DROP COLUMN clock_drift;"
                            "PRAGMA user_version = 2")
                        .ok());
    }
    std::filesystem::remove(Path() + "-sound");
    // A reader leaves it as it is, and says so.
    EXPECT_TRUE(archive::ListAudit(Path()).entries.empty());
    EXPECT_FALSE(archive::VerifyAudit(Path()).verdict.intact());
    // The next write brings it up to date; both records enter the trail as they are.
    archive::AuditEvent checked;
    checked.kind = std::string(archive::audit_kind::kChecked);
    ASSERT_TRUE(archive::RecordAudit(checked).ok());
    const auto list = archive::ListAudit(Path());
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(list.entries[0].details)["outcome"], "adopted");
    EXPECT_EQ(list.entries[1].recordId, 2);
    EXPECT_TRUE(archive::VerifyAudit(Path()).verdict.intact());
}

TEST_F(AuditTrail, NoArchiveIsAnEmptyIntactTrailAndStaysUnmade) {
    const auto verify = archive::VerifyAudit(Path());
    ASSERT_TRUE(verify.error.ok());
    EXPECT_TRUE(verify.verdict.intact());
    EXPECT_EQ(verify.verdict.entries, 0u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Path()).parent_path()));
}

TEST_F(AuditTrail, AnIndependentScriptAgreesWithTheChainAndTheRecords) {
    MakeArchive();
    const auto run = [this] {
        return testing_support::RunProgram(VISTREL_TEST_PYTHON3, {CHECK_TRAIL, Path()});
    };
    auto result = run();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("intact: 5 entries, 3 contents"), std::string::npos) << result.out;
    Tamper(
        "UPDATE record_bytes SET temperature = CAST(x'ff' || substr(temperature, 2) AS BLOB) WHERE "
        "id = 1");
    result = run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("record 1"), std::string::npos) << result.out << result.err;
}

}  // namespace

namespace {

// Known answers (FIPS 180-2), in one piece and read from a file in several: the million bytes
// cross the reader's pieces.
TEST(Sha256, KnownAnswersInOnePieceAndFromAFile) {
    const struct {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(archive::Hex(archive::Sha256(bytes)), c.digest) << c.bytes.size();
        const std::string file = dir.File("bytes");
        { std::ofstream(file, std::ios::binary) << c.bytes; }
        EXPECT_EQ(archive::FileSha256Hex(file), std::optional<std::string>(c.digest))
            << c.bytes.size();
    }
    EXPECT_EQ(archive::FileSha256Hex(dir.File("missing")), std::nullopt);
}

// A file entry takes the digest its writer remembered while the file is as written, and reads the
// file once it has changed. The remembered digest here is not the file's, to show which was used.
TEST(FileWrittenEvent, TakesTheWritersDigestUntilTheFileChanges) {
    TempDir dir;
    const std::string path = dir.File("20230001.xls");
    WriteFile(path, "workbook bytes");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    archive::WrittenFile remembered;
    remembered.sha256.fill(0xAB);
    remembered.size = 14;
    archive::RememberWrittenFile(st, remembered);
    const auto record = SyntheticDownload(20230001, NthStart(1), 10, 1);
    const auto details = [&] { return archive::FileWrittenEvent("xls", path, record).details; };
    EXPECT_EQ(details()["sha256"], archive::Hex(remembered.sha256));
    EXPECT_EQ(details()["size"], 14);

    { std::ofstream(path, std::ios::app) << "!"; }
    EXPECT_EQ(details()["sha256"], *archive::FileSha256Hex(path));
    EXPECT_EQ(details()["size"], 15);
}

TEST(Signatures, JudgedByTheirBytesTheRecordAndTheTrustedKeys) {
    TempDir dir;
    const std::string folder = dir.File("keys");
    ASSERT_EQ(archive::CreateKeyPair("Dana", "pass", folder).error, "");
    EXPECT_NE(archive::CreateKeyPair("Dana", "pass", folder).error, "");  // one key pair
    EXPECT_NE(archive::CreateKeyPair("Two\nLines", "pass", dir.File("other")).error, "");
    archive::SignedStatement statement;
    statement.recordSha256 = archive::Sha256(std::span<const std::uint8_t>());
    statement.meaning = "approved";
    statement.at = 1798282077;
    EXPECT_EQ(archive::SignStatement(statement, "Pass", folder).error, "wrong passphrase");
    const archive::SignResult signed_ = archive::SignStatement(statement, "pass", folder);
    ASSERT_EQ(signed_.error, "");
    EXPECT_EQ(signed_.signature.statement.signer, "Dana");

    const std::string trustFile = dir.File("trusted-keys");
    std::ofstream(trustFile) << "# reviewers\nnot-a-key Someone\n"
                             << archive::Hex(signed_.signature.publicKey) << "  Dana Q.\n";
    std::vector<std::string> problems;
    const auto trusted = archive::ReadTrustedKeys({trustFile, dir.File("missing")}, &problems);
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_EQ(trusted[0].name, "Dana Q.");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(":2:"), std::string::npos);

    const archive::Sha256Digest other = archive::Sha256(statement.recordSha256);
    struct Case {
        const char* what;
        archive::Signature signature;
        archive::Sha256Digest record;
        std::vector<archive::TrustedKey> trusted;
        std::string problem;  // "" when it counts
    };
    archive::Signature edited = signed_.signature;
    edited.statement.meaning = "rejected";
    const std::vector<Case> cases = {
        {"valid and trusted", signed_.signature, statement.recordSha256, trusted, ""},
        {"another record", signed_.signature, other, trusted, "over other bytes"},
        {"an untrusted key", signed_.signature, statement.recordSha256, {}, "no trusted keys"},
        {"an edited meaning", edited, statement.recordSha256, trusted, "is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto check = archive::CheckSignature(c.signature, c.record, c.trusted);
        if (c.problem.empty()) {
            EXPECT_EQ(check.problem, "");
            EXPECT_EQ(check.trustedAs, "Dana Q.");
        } else {
            EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;
        }
    }
    // The stored form reads back to the same signature.
    const auto back = archive::SignatureFromJson(archive::SignatureJson(signed_.signature));
    ASSERT_TRUE(back);
    EXPECT_TRUE(archive::SignatureValid(*back));
}

}  // namespace
