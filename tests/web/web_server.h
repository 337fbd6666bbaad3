// SPDX-License-Identifier: GPL-3.0-or-later
// `vistrel-cli serve` as a user starts it, on a free loopback port, for the web overview's
// tests: started in a folder of the test's own (XDG_DATA_HOME and HOME there), its address read
// from the line it prints, stopped with SIGTERM (SIGKILL after a few seconds) when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace web_testing {

using testing_support::SlurpFile;

// How often what occurs in text.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class ServeProcess {
  public:
    // Starts `vistrel-cli serve --listen 127.0.0.1:0 args...` with home as its HOME and
    // XDG_DATA_HOME=home/data; waits up to 30 s for its address.
    ServeProcess(const std::string& home, const std::vector<std::string>& args,
                 const std::string& listen = "127.0.0.1:0")
        : m_log(home + "/serve-" + std::to_string(++s_count) + ".log") {
        const pid_t pid = testing_support::StartProgram(
            VISTREL_TEST_CLI,
            [&] {
                std::vector<std::string> all = {"serve", "--listen", listen};
                all.insert(all.end(), args.begin(), args.end());
                return all;
            }(),
            {.out = m_log,
             .err = m_log,
             .env = {{"HOME", home},
                     {"XDG_DATA_HOME", home + "/data"},
                     {"XDG_CONFIG_HOME", home + "/config"}}});
        m_pid = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::regex address(R"(at http://127\.0\.0\.1:([0-9]+)/)");
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch m;
            const std::string log = SlurpFile(m_log);
            if (std::regex_search(log, m, address)) {
                m_port = std::stoi(m[1]);
                return;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ServeProcess() { Stop(); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The exit status once it ended (SIGTERM: 0).
    int Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 250; ++i) {
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                    m_pid = -1;
                    return m_exit;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            m_exit = -1;
        }
        return m_exit;
    }

    int Port() const { return m_port; }  // 0 when it did not start
    int Exit() const { return m_exit; }  // when it ended on its own
    std::string Log() const { return SlurpFile(m_log); }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

  private:
    static inline int s_count = 0;
    std::string m_log;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_exit = -1;
};

}  // namespace web_testing
