// vistrel-cli's outputs, every format alike: one rule for where a file goes (a stream is
// written to, a file replaced whole, a planted link refused), nothing left behind on any
// exit, and the output written before anything talks to a server.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Cli;
using clitest::Logger;
using sim::LoggerType;

constexpr const char* kFormats[] = {"xls", "csv", "json", "pdf"};

// The same output, byte for byte: every format makes the same bytes of the same record.
bool SameOutput(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

class OutputCli : public clitest::CliTest {
  protected:
    void SetUp() override {
        clitest::CliTest::SetUp();
        Plug(Logger(LoggerType::RepetitiveTH, "31000501", 40));
    }

    // What the format writes to a plain new file.
    std::string Reference(const std::string& format) {
        const std::string file = m_out.File("reference." + format);
        const auto r = Cli({"export", "--format", format, "--output", file, "--quiet"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(file);
    }

    TempDir m_out;
};

// Starts a program with its standard output on fd (closed here), returns its pid.
pid_t Start(const std::vector<std::string>& args, int outFd,
            const std::vector<std::string>& env = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outFd);
    return pid;
}

// Waits (up to two seconds) until the reader pid is in its open of a FIFO, waiting for a
// writer: a writer that comes before any reader is told that nobody reads from it.
void WaitUntilReaderWaits(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    while (std::chrono::steady_clock::now() < deadline && ReadFile(wchan) != "wait_for_partner") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO that a child reads, a descriptor of ours and a device are written to as streams and stay
// what they are; a device that is full, a read-only file and a folder are failures with the
// reason, exit status 1, nothing changed.
TEST_F(OutputCli, StreamsAreWrittenToAndNothingElseIsReplaced) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string reference = Reference(format);
        ASSERT_FALSE(reference.empty());

        // A FIFO with a reader: the reader gets the whole output, the FIFO stays a FIFO.
        const std::string fifo = m_out.File(std::string("fifo.") + format);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string received = m_out.File("received");
        const int sink = ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t reader = Start({"/bin/cat", fifo}, sink);
        WaitUntilReaderWaits(reader);
        auto r = Cli({"export", "--format", format, "--output", fifo, "--quiet"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Wait(reader), 0);
        EXPECT_TRUE(IsFifo(fifo));
        EXPECT_TRUE(SameOutput(ReadFile(received), reference));

        // A descriptor of ours by name: written to where it points.
        r = Cli({"export", "--format", format, "--output", "/dev/fd/1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(SameOutput(r.out, reference));

        // A read-only file and a folder: refused, left as they are.
        const std::string readOnly = m_out.File(std::string("ro.") + format);
        WriteFile(readOnly, "keep");
        ::chmod(readOnly.c_str(), 0444);
        r = Cli({"export", "--format", format, "--output", readOnly});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(readOnly), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(readOnly), "keep");
        r = Cli({"export", "--format", format, "--output", m_out.Path().string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(fs::is_directory(m_out.Path()));

        // A full device (a node of our own, the kind /dev/full is): ENOSPC, reported.
        if (::geteuid() == 0) {
            const std::string full = m_out.File(std::string("full.") + format);
            ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0600, ::makedev(1, 7)), 0);
            r = Cli({"export", "--format", format, "--output", full});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("o space left on device"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(full), std::string::npos) << r.err;
            struct stat st {};
            EXPECT_TRUE(::lstat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
        }
    }
    // Nothing but what the cases made: no temporary beside them.
    for (const std::string& name : Listing(m_out.Path().string())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// A reader that stops early (| head -c 10): no temporary file is left in the temporary folder
// (the report's GUI makes only its runtime folder there).
TEST_F(OutputCli, ABrokenPipeLeavesNothingBehind) {
    TempDir tmp;
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t cli = Start({VISTREL_TEST_CLI, "export", "--format", format, "--output", "-"},
                                pipeFds[1], {"TMPDIR=" + tmp.Path().string()});
        char first[10];
        EXPECT_EQ(::read(pipeFds[0], first, sizeof first), 10);
        ::close(pipeFds[0]);
        (void)Wait(cli);
        for (const std::string& name : Listing(tmp.Path().string())) {
            EXPECT_EQ(name.rfind("runtime-", 0), 0u) << name;
        }
    }
}

// The output is on the disk while the upload to a server that never answers still waits.
TEST_F(OutputCli, TheOutputComesBeforeTheUpload) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(server, 4), 0);  // accepted by the kernel, never answered
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url =
        "postgresql://vistrel@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
        "/loggers?sslmode=disable";
    const std::string file = m_out.File("trip.csv");
    const int null = ::open("/dev/null", O_WRONLY);
    const auto started = std::chrono::steady_clock::now();
    const pid_t cli = Start(
        {VISTREL_TEST_CLI, "export", "--format", "csv", "--output", file, "--archive", url}, null);
    bool runningWhenWritten = false;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(4)) {
        if (fs::exists(file)) {
            runningWhenWritten = ::waitpid(cli, nullptr, WNOHANG) == 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(runningWhenWritten);
    EXPECT_EQ(Wait(cli), 0);  // the upload's failure is a warning
    EXPECT_FALSE(ReadFile(file).empty());
    ::close(server);
}

// In a sticky world-writable folder a link planted by another user is refused by every
// format; the caller's own link is followed, and the file it leads to takes neither its mode
// nor its owner from the file there. A file replaced keeps its owner and mode, set-id bits
// never.
TEST_F(OutputCli, APlantedLinkIsRefusedAndNoSetIdBitSurvives) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
    TempDir shared;
    ::chmod(shared.Path().c_str(), 01777);
    TempDir private_;
    const std::string secret = private_.File("secret");
    WriteFile(secret, "secret");
    ::chmod(secret.c_str(), 04755);
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string planted = shared.File(std::string("r.") + format);
        const auto ln = testing_support::RunProgram(
            "/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/ln",
                                 "-s", secret, planted});
        ASSERT_EQ(ln.exitCode, 0) << ln.err;
        auto r = Cli({"export", "--format", format, "--output", planted});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("not followed"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(secret), "secret");
        EXPECT_TRUE(fs::is_symlink(planted));
    }

    // The caller's own link: followed; the new file is made as any new file.
    const std::string own = shared.File("own.csv");
    fs::create_symlink(secret, own);
    auto r = Cli({"export", "--format", "csv", "--output", own});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(own));
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(ReadFile(secret).rfind("no,time", 0), 0u);

    // A file of another user's, set-id: replaced with its owner and mode, less the set-id bits.
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string theirs = m_out.File(std::string("theirs.") + format);
        WriteFile(theirs, "old");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(theirs.c_str(), 06750), 0);
        r = Cli({"export", "--format", format, "--output", theirs, "--quiet"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_NE(ReadFile(theirs), "old");
    }
}

// --all: one file per logger named as the window names it, each path printed; the exit status
// says whether all of them were written.
TEST_F(OutputCli, AllWritesOneFilePerLogger) {
    Plug(Logger(LoggerType::RepetitiveT, "00000502", 20), "m");
    const std::string dir = m_out.Path().string();
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const auto r = Cli({"export", "--all", "--format", format, "--output-dir", dir});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string a = dir + "/31000501." + format;
        const std::string b = dir + "/502." + format;
        EXPECT_EQ(r.out, a + "\n" + b + "\n");
        EXPECT_TRUE(fs::is_regular_file(a));
        EXPECT_TRUE(fs::is_regular_file(b));
    }
    Plug(Logger(LoggerType::RepetitiveT, "00000503", std::nullopt), "z");
    const auto r = Cli({"export", "--all", "--format", "csv", "--output-dir", dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, dir + "/31000501.csv\n" + dir + "/502.csv\n");
    EXPECT_NE(r.err.find("503: not exported\n1 of 3 loggers not exported\n"), std::string::npos)
        << r.err;
}

}  // namespace
