// SPDX-License-Identifier: GPL-3.0-or-later
// A misbehaving PostgreSQL server of the test's own (fake_pg.py) on a loopback port: started with
// a scenario and a fixed number of connections, stopped (killed and reaped) when the object goes.
// Its log tells the test what the client sent (queries, passwords, TLS requests).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "tests/support/run_program.h"

namespace testing_support {

class FakePg {
  public:
    // host: where it listens; the URI names the same address.
    FakePg(const std::string& scenario, int connections, const std::string& folder,
           const std::string& host = "127.0.0.1")
        : m_log(folder + "/fake-pg-" + scenario + ".log"), m_host(host) {
        int out[2];
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const std::string count = std::to_string(connections);
            const std::string version = std::to_string(archive::kSchemaVersion);
            ::execl(VISTREL_TEST_PYTHON3, VISTREL_TEST_PYTHON3, VISTREL_TEST_FAKE_PG,
                    scenario.c_str(), count.c_str(), m_log.c_str(), host.c_str(), version.c_str(),
                    nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        m_port = line.empty() ? 0 : std::stoi(line);
    }
    ~FakePg() { Stop(); }
    FakePg(const FakePg&) = delete;
    FakePg& operator=(const FakePg&) = delete;

    bool Ok() const { return m_port > 0; }
    // The URI of database loggers on this server, with extra appended as its parameters.
    std::string Uri(const std::string& extra = "") const {
        const std::string host =
            m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
        return "postgresql://vistrel@" + host + ":" + std::to_string(m_port) + "/loggers" +
               (extra.empty() ? "" : "?" + extra);
    }
    std::string Log() const { return SlurpFile(m_log); }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    std::string m_log;
    std::string m_host;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace testing_support
