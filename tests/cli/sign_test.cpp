// Signed reviews from the command line: a key pair sealed by its passphrase, a signature kept in
// the trail and judged (valid, over the record's bytes, by a trusted key), a wrong passphrase, a
// record changed after it was signed, an untrusted key, and the signatures checked again by
// PyNaCl.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "archive/sqlite.h"
#include "cli_test_support.h"

namespace {

using clitest::Cli;

class SignTest : public clitest::CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        WriteFile(Passphrase(), "correct horse\n");
        WriteFile(m_config.File("wrong"), "incorrect horse\n");
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    std::string Passphrase() const { return m_config.File("passphrase"); }
    std::string KeyFolder() const { return m_config.File("vistrel"); }
    std::string ArchivePath() const { return m_data.File("vistrel/archive.sqlite3"); }

    std::string ShowSigned() {
        const auto shown = Cli({"archive", "show", "1"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        const std::size_t at = shown.out.find("signed ");
        return at == std::string::npos ? std::string() : shown.out.substr(at);
    }

    TempDir m_config;
};

TEST_F(SignTest, ASignatureIsKeptJudgedAndCheckedByAnIndependentLibrary) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230001", 30));
    ASSERT_EQ(Cli({"export", "--format", "csv", "--output", m_data.File("a.csv")}).exitCode, 0);

    const auto made =
        Cli({"keys", "new", "--name", "Dana Reviewer", "--passphrase-file", Passphrase()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat((KeyFolder() + "/signing-key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One key pair: a second is refused, the first kept.
    EXPECT_EQ(Cli({"keys", "new", "--name", "X", "--passphrase-file", Passphrase()}).exitCode, 1);

    // A wrong passphrase signs nothing.
    const auto wrong =
        Cli({"sign", "1", "--meaning", "approved", "--passphrase-file", m_config.File("wrong")});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("wrong passphrase"), std::string::npos) << wrong.err;
    EXPECT_EQ(ShowSigned(), "");

    const auto sign = Cli({"sign", "1", "--meaning", "approved", "--comment", "within limits",
                           "--passphrase-file", Passphrase()});
    ASSERT_EQ(sign.exitCode, 0) << sign.err;
    EXPECT_NE(sign.out.find("approved by Dana Reviewer"), std::string::npos) << sign.out;
    EXPECT_EQ(Cli({"sign", "1", "--meaning", "liked", "--passphrase-file", Passphrase()}).exitCode,
              2);

    // Valid, but by a key nobody trusts yet; then trusted once its line is in the user's file.
    EXPECT_NE(ShowSigned().find("by a key no trusted keys file names"), std::string::npos)
        << ShowSigned();
    const auto key = clitest::ParseJson(Cli({"keys", "show", "--json"}).out);
    ASSERT_TRUE(key.is_object());
    WriteFile(KeyFolder() + "/trusted-keys",
              "# reviewers\n" + key["public_key"].get<std::string>() + " Dana Reviewer\n");
    EXPECT_NE(ShowSigned().find("valid, trusted"), std::string::npos) << ShowSigned();
    EXPECT_EQ(Cli({"audit", "verify"}).exitCode, 0);

    const auto independent = testing_support::RunProgram(
        VISTREL_TEST_PYTHON3,
        {CHECK_SIGNATURES, ArchivePath(), KeyFolder() + "/signing-key", "correct horse"});
    EXPECT_EQ(independent.exitCode, 0) << independent.out << independent.err;
    EXPECT_NE(independent.out.find("valid, record matches"), std::string::npos) << independent.out;

    // The record's bytes changed after it was signed: refused as damaged, and neither the trail
    // nor the signature covers them.
    {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(ArchivePath(), false).ok());
        ASSERT_TRUE(db.Exec("UPDATE record_bytes SET temperature = "
                            "CAST(x'00' || substr(temperature, 2) AS BLOB) WHERE id = 1")
                        .ok());
    }
    const auto shown = Cli({"archive", "show", "1"});
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.err.find("changed after they were archived"), std::string::npos) << shown.err;
    const auto verify = Cli({"audit", "verify"});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_NE(verify.out.find("record 1's bytes differ"), std::string::npos) << verify.out;
    EXPECT_EQ(testing_support::RunProgram(
                  VISTREL_TEST_PYTHON3,
                  {CHECK_SIGNATURES, ArchivePath(), KeyFolder() + "/signing-key", "correct horse"})
                  .exitCode,
              1);
}

TEST_F(SignTest, AnEditedSignatureBreaksItsEntryAndAKeyOthersCanReadIsRefused) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20230002", 10));
    ASSERT_EQ(Cli({"export", "--format", "csv", "--output", m_data.File("a.csv")}).exitCode, 0);
    ASSERT_EQ(Cli({"keys", "new", "--name", "Lee", "--passphrase-file", Passphrase()}).exitCode, 0);
    ASSERT_EQ(
        Cli({"sign", "1", "--meaning", "reviewed", "--passphrase-file", Passphrase()}).exitCode, 0);
    {
        // Its meaning changed in the trail, the entry's hash made to fit: the signature fails.
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(ArchivePath(), false).ok());
        ASSERT_TRUE(db.Exec("DROP TRIGGER audit_no_update; UPDATE audit SET details = "
                            "replace(details, '\"reviewed\"', '\"approved\"') WHERE seq = 3")
                        .ok());
    }
    const auto verify = Cli({"audit", "verify"});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_NE(verify.out.find("entry 3 holds no valid signature"), std::string::npos) << verify.out;
    EXPECT_NE(ShowSigned().find("is not valid"), std::string::npos) << ShowSigned();

    ASSERT_EQ(::chmod((KeyFolder() + "/signing-key").c_str(), 0644), 0);
    const auto exposed =
        Cli({"sign", "1", "--meaning", "reviewed", "--passphrase-file", Passphrase()});
    EXPECT_EQ(exposed.exitCode, 1);
    EXPECT_NE(exposed.err.find("can be read by others"), std::string::npos) << exposed.err;
}

}  // namespace
