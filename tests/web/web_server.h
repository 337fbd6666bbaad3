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

namespace web_testing {

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ServeProcess {
  public:
    // Starts `vistrel-cli serve --listen 127.0.0.1:0 args...` with home as its HOME and
    // XDG_DATA_HOME=home/data; waits up to 30 s for its address.
    ServeProcess(const std::string& home, const std::vector<std::string>& args,
                 const std::string& listen = "127.0.0.1:0")
        : m_log(home + "/serve-" + std::to_string(++s_count) + ".log") {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            std::FILE* i = std::freopen("/dev/null", "r", stdin);
            std::FILE* o = std::freopen(m_log.c_str(), "w", stdout);
            std::FILE* e = std::freopen(m_log.c_str(), "a", stderr);
            if (!i || !o || !e) ::_exit(127);
            std::vector<std::string> all = {VISTREL_TEST_CLI, "serve", "--listen", listen};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        m_pid = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::regex address(R"(at http://127\.0\.0\.1:([0-9]+)/)");
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch m;
            const std::string log = Slurp(m_log);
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
    std::string Log() const { return Slurp(m_log); }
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
