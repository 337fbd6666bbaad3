#include "tests/support/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#ifndef VISTREL_PG_BINDIR
#define VISTREL_PG_BINDIR "/usr/lib/postgresql/15/bin"
#endif

namespace testing_support {

namespace {

// Waits until the server's processes are gone once this process and every child of it that
// holds the pipe have ended (EOF on standard input), then ends the server at once and removes
// the folder. $1 is the folder. The pid in postmaster.pid is signalled only while it is still a
// postgres process, never a stranger that got the number later.
constexpr const char* kWatchdogScript = R"sh(
cat >/dev/null
d=$1
pid=$(head -n 1 "$d/data/postmaster.pid" 2>/dev/null)
if [ -n "$pid" ] && grep -qa postgres "/proc/$pid/cmdline" 2>/dev/null; then
  kill -QUIT "$pid" 2>/dev/null
  i=0
  while [ -d "/proc/$pid" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
  kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$d"
)sh";

// /proc/PID/stat, or "" when the process is gone. Read with plain system calls: a process that
// ends between the open and the read answers ESRCH, on which a stream would throw.
std::string ProcStat(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

bool ProcessAlive(pid_t pid) {
    const std::string text = ProcStat(pid);
    if (text.empty()) return false;
    // The state follows the command's closing parenthesis; a zombie has ended.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

pid_t ParentOf(pid_t pid) {
    const std::string text = ProcStat(pid);
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return -1;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long parent = -1;
    rest >> state >> parent;
    return static_cast<pid_t>(parent);
}

bool WaitGone(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool any = false;
        for (const pid_t pid : pids) any = any || ProcessAlive(pid);
        if (!any) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string BinDir() {
    if (const char* dir = std::getenv("VISTREL_PG_BINDIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return VISTREL_PG_BINDIR;
}

}  // namespace

PgServer::~PgServer() {
    if (::getpid() != m_owner) return;
    if (Running() && !Stop()) Kill();
    if (m_watchdogPipe >= 0) {
        ::close(m_watchdogPipe);  // the watchdog now removes the folder
        int status = 0;
        ::waitpid(m_watchdog, &status, 0);
    }
}

std::string PgServer::Uri(const std::string& dbname) const {
    return "postgresql:///" + dbname + "?host=" + m_dir + "&user=" + kSuperuser;
}

std::string PgServer::Log() const {
    std::ifstream in(m_dir + "/server.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool PgServer::RunServerTool(const std::string& tool, const std::string& args) {
    // Split args on spaces (the arguments are ours: no quoting needed).
    std::vector<std::string> words{m_bindir + "/" + tool};
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::string logPath = m_dir + "/server.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0) {
        m_error = "cannot open " + logPath;
        return false;
    }
    // The server appends to the same log (pg_ctl -l) as its own user.
    if (::fchown(log, m_uid, m_gid) != 0) {
        ::close(log);
        m_error = "cannot hand the log to the server's user";
        return false;
    }
    const bool root = ::geteuid() == 0;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(log);
        m_error = "fork failed";
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // The server's user may not enter the test's working folder.
        if (::chdir(m_dir.c_str()) != 0) ::_exit(126);
        if (root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0)) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m_error = tool + " " + args + " failed; its log:\n" + Log();
        return false;
    }
    return true;
}

bool PgServer::MakeCluster() {
    m_bindir = BinDir();
    if (::access((m_bindir + "/initdb").c_str(), X_OK) != 0) {
        m_error = "no PostgreSQL server programs in " + m_bindir +
                  " (apt-get install postgresql, or set VISTREL_PG_BINDIR)";
        return false;
    }
    m_uid = ::geteuid();
    m_gid = ::getegid();
    if (m_uid == 0) {
        const passwd* user = ::getpwnam("nobody");
        if (user == nullptr) {
            m_error = "running as root, and there is no user nobody to run the server as";
            return false;
        }
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
    }
    // Under /tmp rather than $TMPDIR: a socket path is limited to about 100 bytes, and the
    // server's user must reach the folder.
    std::string pattern = "/tmp/vistrel-pg-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_error = "cannot make a folder under /tmp";
        return false;
    }
    if (::chown(pattern.c_str(), m_uid, m_gid) != 0) {
        ::rmdir(pattern.c_str());
        m_error = "cannot hand " + pattern + " to the server's user";
        return false;
    }

    // The watchdog: started before the server, so that nothing can outlive this process.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::rmdir(pattern.c_str());
        m_error = "pipe failed";
        return false;
    }
    const pid_t watchdog = ::fork();
    if (watchdog < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::rmdir(pattern.c_str());
        m_error = "fork failed";
        return false;
    }
    if (watchdog == 0) {
        ::dup2(pipeFds[0], 0);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        // Its own process group: a Ctrl-C to the test leaves it to clean up after.
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", kWatchdogScript, "sh", pattern.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    m_watchdogPipe = pipeFds[1];
    m_watchdog = watchdog;
    m_dir = pattern;
    m_owner = ::getpid();

    if (!RunServerTool("initdb", "-D " + m_dir + "/data -U " + kSuperuser +
                                     " --auth=trust --no-locale -E UTF8 --no-sync")) {
        return false;
    }
    // Only the socket in our folder; fast rather than durable (a test's data matters only
    // while the server process lives, and a kill of the server still leaves a consistent
    // cluster: fsync only guards against the machine itself going down).
    std::ofstream conf(m_dir + "/data/postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = ''\n"
         << "unix_socket_directories = '" << m_dir << "'\n"
         << "unix_socket_permissions = 0700\n"
         << "max_connections = 40\n"
         << "shared_buffers = 32MB\n"
         << "fsync = off\n"
         << "full_page_writes = off\n"
         << "max_parallel_workers_per_gather = 0\n"
         << "log_min_messages = warning\n";
    conf.close();
    if (!conf) {
        m_error = "cannot write the server's configuration";
        return false;
    }
    return true;
}

bool PgServer::Start() {
    m_error.clear();
    if (m_dir.empty() && !MakeCluster()) return false;
    if (Running()) return true;
    return RunServerTool("pg_ctl",
                         "-D " + m_dir + "/data -l " + m_dir + "/server.log -w -t 60 start");
}

bool PgServer::Stop() {
    m_error.clear();
    if (!Running()) return true;
    return RunServerTool("pg_ctl", "-D " + m_dir + "/data -m fast -w -t 60 stop");
}

bool PgServer::Kill() {
    m_error.clear();
    const pid_t postmaster = PostmasterPid();
    if (postmaster <= 0 || !ProcessAlive(postmaster)) return true;
    // Held still, it starts no new process while its children are found and killed.
    ::kill(postmaster, SIGSTOP);
    std::vector<pid_t> all{postmaster};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = 0;
        const auto [end, ec2] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec2 == std::errc() && end == name.data() + name.size() && ParentOf(pid) == postmaster) {
            all.push_back(pid);
        }
    }
    for (const pid_t pid : all) ::kill(pid, SIGKILL);
    if (!WaitGone(all, std::chrono::seconds(30))) {
        m_error = "the server's processes did not end after SIGKILL";
        return false;
    }
    // A dead server's lock files; an unreaped zombie of the old pid would make the next start
    // take it for a live server.
    std::filesystem::remove(m_dir + "/data/postmaster.pid", ec);
    std::filesystem::remove(m_dir + "/.s.PGSQL.5432.lock", ec);
    std::filesystem::remove(m_dir + "/.s.PGSQL.5432", ec);
    return true;
}

pid_t PgServer::PostmasterPid() const {
    if (m_dir.empty()) return -1;
    std::ifstream in(m_dir + "/data/postmaster.pid");
    long pid = -1;
    if (!(in >> pid)) return -1;
    return static_cast<pid_t>(pid);
}

bool PgServer::Running() const {
    const pid_t pid = PostmasterPid();
    return pid > 0 && ProcessAlive(pid);
}

}  // namespace testing_support
