// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli watch run as a child process while loggersim plugs and unplugs simulated loggers:
// its JSON lines, the files it writes, the archive and the loggers' images afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "cli_test_support.h"
#include "device/settings_block.h"
#include "simulator/create.h"
#include "simulator/image_file.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// `vistrel-cli watch --json ARGS` with its standard output on a pipe, read line by line.
class Watch {
  public:
    explicit Watch(const std::vector<std::string>& args, const std::string& errPath) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
            std::vector<std::string> all = {VISTREL_TEST_CLI, "watch", "--json"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~Watch() {
        if (::testing::Test::HasFailure()) {
            for (const Json& line : lines) std::fprintf(stderr, "watch: %s\n", line.dump().c_str());
        }
        if (m_pid > 0 && !m_bEnded) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0) ::close(m_fd);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The next line whose event is event (and serial, when given); null after timeout or the
    // end of the output. Every line read is kept in lines.
    Json WaitFor(const std::string& event, const std::string& serial = {},
                 std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (m_next < lines.size()) {
                const Json& line = lines[m_next++];
                if (line.value("event", "") == event &&
                    (serial.empty() || line.value("serial", "") == serial))
                    return line;
            }
            if (!ReadMore(deadline)) return nullptr;
        }
    }

    // Sends the signal, reads what is left and waits for the end; the exit status, or -1.
    int Stop(int signal = SIGTERM) {
        ::kill(m_pid, signal);
        return End();
    }
    int End() {
        while (ReadMore(std::chrono::steady_clock::now() + 30s)) {
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_bEnded = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The events of the lines of one serial, in order.
    std::vector<std::string> EventsOf(const std::string& serial) const {
        std::vector<std::string> events;
        for (const Json& line : lines)
            if (line.value("serial", "") == serial) events.push_back(line.value("event", ""));
        return events;
    }

    std::vector<Json> lines;

  private:
    bool ReadMore(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                lines.push_back(ParseJson(m_buffer.substr(0, nl)));
                m_buffer.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_fd < 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_bEnded = false;
    std::string m_buffer;
    std::size_t m_next = 0;
};

class WatchTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        // No desktop of the machine's: notifications only where a test gives a bus.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // An image file of the logger outside the loggers' folder, for loggersim to plug.
    std::string Image(const std::string& serial, int samples = 24, sim::Time start = {},
                      const sim::Faults& faults = {}) {
        sim::LoggerOptions o = Logger(sim::LoggerType::RepetitiveT, serial, samples);
        if (start.year != 0) o.start = start;
        std::string error;
        auto image = sim::CreateLogger(o, error);
        EXPECT_TRUE(image) << error;
        image->faults = faults;
        const std::string path = m_work.File(serial + "-" + std::to_string(++m_images) + ".img");
        EXPECT_TRUE(sim::SaveImage(path, *image, error)) << error;
        return path;
    }
    // Plugged in under the logger's serial, by loggersim.
    void PlugIn(const std::string& image, const std::string& serial) {
        if (image != m_work.File(serial + ".img"))
            fs::copy_file(image, m_work.File(serial + ".img"),
                          fs::copy_options::overwrite_existing);
        const auto r = testing_support::RunProgram(VISTREL_TEST_LOGGERSIM,
                                                   {"plug", m_work.File(serial + ".img")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void Unplug(const std::string& serial) {
        const auto r =
            testing_support::RunProgram(VISTREL_TEST_LOGGERSIM, {"unplug", serial + ".img"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    std::string Out() const { return m_work.File("out"); }
    std::string Err() const { return m_work.File("watch.err"); }
    std::vector<std::string> Args(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"--output-dir", Out(), "--export", "csv,json"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    Json ArchiveList() {
        const auto r = Cli({"archive", "list", "--json"});
        return r.exitCode == 0 ? ParseJson(r.out) : Json::array();
    }
    // The files under the output folder, relative to it.
    std::vector<std::string> FilesWritten() const {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(Out(), ec))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), Out()).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    TempDir m_work;
    int m_images = 0;
};

TEST_F(WatchTest, OneLoggerIsFiledOnceAndANewTripAgain) {
    Watch watch(Args(), Err());
    ASSERT_FALSE(watch.WaitFor("watching").is_null());
    PlugIn(Image("20230001"), "20230001");
    const Json done = watch.WaitFor("done", "20230001");
    ASSERT_FALSE(done.is_null()) << ReadFile(Err());
    EXPECT_TRUE(done["ok"].get<bool>());
    EXPECT_EQ(done["verdict"], "pass");
    EXPECT_EQ(watch.EventsOf("20230001"),
              (std::vector<std::string>{"downloaded", "verdict", "written", "written", "archived",
                                        "done"}));
    EXPECT_EQ(FilesWritten(), (std::vector<std::string>{"20230001/2023-05-07_0830.csv",
                                                        "20230001/2023-05-07_0830.json"}));
    const std::string csv = ReadFile(Out() + "/20230001/2023-05-07_0830.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 25);  // the header and 24 samples
    Json archived = ArchiveList();
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(done["archive_id"], archived[0]["id"]);
    EXPECT_EQ(done["files"].size(), 2u);

    // The same trip again: reported once, nothing written again.
    Unplug("20230001");
    ASSERT_FALSE(watch.WaitFor("unplugged", "20230001").is_null());
    const auto written = fs::last_write_time(Out() + "/20230001/2023-05-07_0830.csv");
    PlugIn(m_work.File("20230001.img"), "20230001");
    const Json again = watch.WaitFor("already-archived", "20230001");
    ASSERT_FALSE(again.is_null());
    EXPECT_EQ(again["archive_id"], archived[0]["id"]);

    // A new trip of the same logger.
    Unplug("20230001");
    ASSERT_FALSE(watch.WaitFor("unplugged", "20230001").is_null());
    PlugIn(Image("20230001", 30, {43, 6, 1, 9, 0, 0}), "20230001");
    const Json second = watch.WaitFor("done", "20230001");
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(watch.Stop(), 0);
    EXPECT_EQ(fs::last_write_time(Out() + "/20230001/2023-05-07_0830.csv"), written);
    EXPECT_EQ(FilesWritten().size(), 4u);
    EXPECT_EQ(ArchiveList().size(), 2u);
    // Reported once: the polls after the sighting are silent.
    std::size_t reports = 0;
    for (const Json& line : watch.lines) reports += line.value("event", "") == "already-archived";
    EXPECT_EQ(reports, 1u);
    EXPECT_FALSE(watch.lines.back().is_null());
    EXPECT_EQ(watch.lines.back()["event"], "stopped");
}

TEST_F(WatchTest, FiveLoggersAreHandledOneAfterAnother) {
    for (int i = 1; i <= 5; ++i) {
        const std::string serial = "2023000" + std::to_string(i);
        PlugIn(Image(serial, 10 * i), serial);
    }
    Watch watch(Args({"--once"}), Err());
    EXPECT_EQ(watch.End(), 0) << ReadFile(Err());
    // Each logger's steps end before the next one's begin.
    std::string current;
    std::vector<std::string> order;
    for (const Json& line : watch.lines) {
        const std::string serial = line.value("serial", "");
        if (serial.empty()) continue;
        if (serial != current) {
            EXPECT_TRUE(std::find(order.begin(), order.end(), serial) == order.end())
                << serial << " comes back after another logger";
            order.push_back(current = serial);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"20230001", "20230002", "20230003", "20230004",
                                               "20230005"}));
    EXPECT_EQ(FilesWritten().size(), 10u);
    EXPECT_EQ(ArchiveList().size(), 5u);
}

TEST_F(WatchTest, ALoggerPulledOutDuringItsDownloadIsHandledWhenItComesBack) {
    sim::Faults pulled;
    pulled.unplugAfter = 6;  // settings, header, note and a few pages
    Watch watch(Args(), Err());
    PlugIn(Image("20230001", 2000, {}, pulled), "20230001");
    const Json failed = watch.WaitFor("download-failed", "20230001");
    ASSERT_FALSE(failed.is_null()) << ReadFile(Err());
    EXPECT_FALSE(fs::exists(m_folder / "20230001.img"));
    ASSERT_FALSE(watch.WaitFor("unplugged", "20230001").is_null());
    EXPECT_TRUE(FilesWritten().empty());
    EXPECT_TRUE(ArchiveList().empty());

    PlugIn(Image("20230001", 2000), "20230001");
    const Json done = watch.WaitFor("done", "20230001");
    ASSERT_FALSE(done.is_null());
    EXPECT_TRUE(done["ok"].get<bool>());
    EXPECT_EQ(FilesWritten().size(), 2u);
    EXPECT_EQ(ArchiveList().size(), 1u);
}

TEST_F(WatchTest, RearmComesOnlyAfterTheArchiveHoldsTheRecord) {
    const std::string ini = m_work.File("rearm.ini");
    std::ofstream(ini) << "[Setting]\nHighT=60\nLowT=20\n";
    const auto highLimit = [this](const std::string& name) {
        const auto block = device::DecodeSettingsBlock(Stored(name).settings);
        return block ? block->tempHighTenths : std::int16_t{-1};
    };

    // The archive cannot be written: the logger keeps its settings.
    {
        const std::string blocker = m_work.File("not-a-folder");
        std::ofstream(blocker) << "x";
        ::setenv("XDG_DATA_HOME", (blocker + "/data").c_str(), 1);
        PlugIn(Image("20230001"), "20230001");
        const std::int16_t before = highLimit("20230001");
        Watch watch(Args({"--rearm", ini, "--once"}), Err());
        EXPECT_EQ(watch.End(), 1);
        EXPECT_FALSE(watch.WaitFor("archive-failed", "20230001").is_null());
        EXPECT_TRUE(watch.WaitFor("rearmed", "20230001").is_null());
        EXPECT_EQ(highLimit("20230001"), before);
        ::setenv("XDG_DATA_HOME", m_data.Path().c_str(), 1);
    }
    // Archived first, then set as the file says.
    Watch watch(Args({"--rearm", ini, "--once"}), Err());
    EXPECT_EQ(watch.End(), 0) << ReadFile(Err());
    const std::vector<std::string> events = watch.EventsOf("20230001");
    const auto at = [&events](const std::string& e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    ASSERT_LT(at("rearmed"), static_cast<long>(events.size())) << ReadFile(Err());
    EXPECT_LT(at("archived"), at("rearmed"));
    EXPECT_EQ(highLimit("20230001"), 60);
    EXPECT_EQ(ArchiveList().size(), 1u);
}

TEST_F(WatchTest, AFailingExecIsReportedAndTheStationGoesOn) {
    PlugIn(Image("20230001"), "20230001");
    PlugIn(Image("20230002"), "20230002");
    const std::string seen = m_work.File("seen");
    const std::string command =
        "printf '%s|%s|%s|%s\\n' \"$VISTREL_SERIAL\" \"$VISTREL_VERDICT\" "
        "\"$VISTREL_ARCHIVE_ID\" \"$(printf %s \"$VISTREL_FILES\" | wc -l)\" "
        ">> " +
        seen + "; echo noise; exit 3";
    Watch watch(Args({"--exec", command, "--once"}), Err());
    EXPECT_EQ(watch.End(), 0);
    const Json failed = watch.WaitFor("exec-failed", "20230001");
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["reason"], "exit status 3");
    EXPECT_FALSE(watch.WaitFor("done", "20230002").is_null());
    // Two files: one newline between them.
    EXPECT_EQ(ReadFile(seen), "20230001|pass|1|1\n20230002|pass|2|1\n");
    // The command's output stays off the station's lines.
    for (const Json& line : watch.lines) EXPECT_FALSE(line.is_null());
    EXPECT_NE(ReadFile(Err()).find("noise"), std::string::npos);
}

TEST_F(WatchTest, SigtermDuringAnExportLeavesNoPartOfAFile) {
    // A long record and the report, so that the signal comes while the files are written.
    PlugIn(Image("20230001", 32767), "20230001");
    Watch watch({"--output-dir", Out(), "--export", "pdf,xls,csv,json"}, Err());
    ASSERT_FALSE(watch.WaitFor("verdict", "20230001").is_null()) << ReadFile(Err());
    EXPECT_EQ(watch.Stop(SIGTERM), 0);
    EXPECT_FALSE(watch.WaitFor("abandoned", "20230001").is_null()) << ReadFile(Err());
    EXPECT_EQ(watch.lines.back()["event"], "stopped");
    // What was written is whole; nothing else lies in the folder; the record is not archived,
    // so that the next run handles the logger again.
    const std::vector<std::string> files = FilesWritten();
    EXPECT_LT(files.size(), 4u);
    for (const std::string& f : files) {
        EXPECT_EQ(f.rfind("20230001/2023-05-07_0830.", 0), 0u) << f;
        if (f.ends_with(".pdf")) {
            const std::string pdf = ReadFile(Out() + "/" + f);
            EXPECT_NE(pdf.find("%%EOF", pdf.size() - 16), std::string::npos);
        }
    }
    EXPECT_TRUE(ArchiveList().empty());
    Watch again({"--output-dir", Out(), "--export", "csv", "--once"}, Err());
    EXPECT_EQ(again.End(), 0);
    EXPECT_FALSE(again.WaitFor("archived", "20230001").is_null());
}

TEST_F(WatchTest, AnUnwritableFolderFailsThatLoggerAndTheNextOneIsFiled) {
    fs::create_directories(Out());
    std::ofstream(Out() + "/20230001") << "a file where the logger's folder would go";
    PlugIn(Image("20230001"), "20230001");
    PlugIn(Image("20230002"), "20230002");
    Watch watch(Args({"--rearm", m_work.File("none.ini"), "--once"}), Err());
    // A missing settings file is a usage error before any logger is touched.
    EXPECT_EQ(watch.End(), 2);
    EXPECT_TRUE(ArchiveList().empty());

    const std::string ini = m_work.File("rearm.ini");
    std::ofstream(ini) << "[Setting]\nHighT=60\nLowT=20\n";
    Watch station(Args({"--rearm", ini, "--once"}), Err());
    EXPECT_EQ(station.End(), 1);
    const Json failed = station.WaitFor("write-failed", "20230001");
    ASSERT_FALSE(failed.is_null());
    EXPECT_NE(failed["message"].get<std::string>().find("cannot make its folder"),
              std::string::npos);
    // Archived all the same, but not re-armed while its files are missing.
    EXPECT_FALSE(station.WaitFor("rearm-skipped", "20230001").is_null());
    const Json next = station.WaitFor("done", "20230002");
    ASSERT_FALSE(next.is_null());
    EXPECT_TRUE(next["ok"].get<bool>());
    EXPECT_TRUE(next["rearmed"].get<bool>());
    EXPECT_EQ(ArchiveList().size(), 2u);
}

// A session bus of the test's own with a notification server on it.
class FakeDesktop {
  public:
    explicit FakeDesktop(const std::string& log) {
        std::FILE* bus =
            ::popen("dbus-daemon --session --fork --print-address 1 --print-pid 1", "r");
        char line[512] = {};
        if (bus != nullptr && std::fgets(line, sizeof line, bus) != nullptr) {
            m_address = line;
            m_address.erase(m_address.find_last_not_of("\n") + 1);
            if (std::fgets(line, sizeof line, bus) != nullptr) m_busPid = std::atoi(line);
        }
        if (bus != nullptr) ::pclose(bus);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        int fds[2];
        if (m_address.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
        m_server = ::fork();
        if (m_server == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::execl(VISTREL_TEST_FAKE_NOTIFICATIONS, VISTREL_TEST_FAKE_NOTIFICATIONS, log.c_str(),
                    nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char ready[8] = {};
        m_ready = ::poll(&p, 1, 10000) == 1 && ::read(fds[0], ready, sizeof ready) > 0;
        ::close(fds[0]);
    }
    ~FakeDesktop() {
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
        if (m_busPid > 0) ::kill(m_busPid, SIGTERM);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool ready() const { return m_ready; }

  private:
    std::string m_address;
    pid_t m_busPid = -1;
    pid_t m_server = -1;
    bool m_ready = false;
};

TEST_F(WatchTest, AnAlarmIsADesktopNotification) {
    const std::string log = m_work.File("notices");
    FakeDesktop desktop(log);
    ASSERT_TRUE(desktop.ready());
    sim::LoggerOptions hot = Logger(sim::LoggerType::RepetitiveT, "20230001", 24);
    hot.tempHighTenths = -500;  // every sample above the high limit
    hot.tempLowTenths = -600;
    std::string error;
    auto image = sim::CreateLogger(hot, error);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(sim::SaveImage(m_work.File("hot.img"), *image, error)) << error;
    PlugIn(m_work.File("hot.img"), "20230001");
    PlugIn(Image("20230002"), "20230002");
    Watch watch(Args({"--once"}), Err());
    EXPECT_EQ(watch.End(), 0) << ReadFile(Err());
    EXPECT_EQ(watch.WaitFor("done", "20230001")["verdict"], "alarm");
    EXPECT_TRUE(watch.WaitFor("notice-failed").is_null());
    // One notice, for the alarm only, marked critical.
    const std::string notices = ReadFile(log);
    EXPECT_EQ(notices.rfind(
                  "Logger 20230001: ALARM|Record of 2023-05-07T08:30:00 under logger-limits.", 0),
              0u)
        << notices;
    EXPECT_EQ(notices.find("Logger ", 1), std::string::npos) << notices;
    EXPECT_NE(notices.find("/out/20230001/2023-05-07_0830.csv"), std::string::npos) << notices;
    EXPECT_TRUE(notices.ends_with("|2\n")) << notices;
}

TEST_F(WatchTest, BadFlagsAreRefusedBeforeAnyLogger) {
    PlugIn(Image("20230001"), "20230001");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--output-dir", "x/{seria}.{ext}"},
          {"--output-dir", "x/{start:%Q}.{ext}"},
          {"--profile", "no-such-profile"},
          {"--export", "pdf,doc"}}) {
        std::vector<std::string> all = {"watch", "--once"};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = Cli(all);
        EXPECT_EQ(r.exitCode, 2) << args[1] << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << args[1];
    }
    EXPECT_TRUE(ArchiveList().empty());
    EXPECT_EQ(Cli({"watch", "--once", "--output-dir", Out()}).exitCode, 0);
    // No logger present.
    Unplug("20230001");
    EXPECT_EQ(Cli({"watch", "--once", "--output-dir", Out()}).exitCode, 3);
}

}  // namespace
}  // namespace clitest
