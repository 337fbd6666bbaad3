// A PostgreSQL server of the test run's own: a fresh cluster in a temporary folder, listening
// only on a Unix socket in that folder (no TCP port), run by an unprivileged user when the test
// runs as root (the server refuses root), and gone when the test ends however it ends: the
// destructor stops it, and a watchdog process stops it and removes the folder once this process
// is gone, even after a crash or SIGKILL. No test framework in here, so that the benchmarks can
// use it too.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class PgServer {
  public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The first call makes the folder and the cluster (initdb), then starts the server and waits
    // until it accepts connections; later calls start the same cluster again after Stop or Kill.
    // False with Error() set when a step failed.
    bool Start();
    // A fast shutdown: open sessions are rolled back, the server ends cleanly.
    bool Stop();
    // SIGKILL to the server and every process of it, as a crash or a power cut would end it;
    // the next Start runs crash recovery.
    bool Kill();
    bool Running() const;

    const std::string& Error() const { return m_error; }
    // The folder of the socket; "" before the first Start.
    const std::string& SocketDir() const { return m_dir; }
    // A connection URI for database dbname as the cluster's superuser, over the socket.
    std::string Uri(const std::string& dbname = "postgres") const;
    // The server's log, for a failing test to show.
    std::string Log() const;
    static constexpr const char* kSuperuser = "vistrel_test";

  private:
    bool MakeCluster();
    // Runs a server program as the server's user and waits; its output goes to the log.
    bool RunServerTool(const std::string& tool, const std::string& args);
    pid_t PostmasterPid() const;

    std::string m_dir;
    std::string m_bindir;
    uid_t m_uid = 0;  // the user the server runs as (ours unless we are root)
    gid_t m_gid = 0;
    int m_watchdogPipe = -1;
    pid_t m_watchdog = -1;
    pid_t m_owner = -1;  // a forked child leaves the server to its parent
    std::string m_error;
};

}  // namespace testing_support
