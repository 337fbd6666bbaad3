// Runs a built program as a user or a script does, with its standard output and standard error
// captured through files (never a terminal), and its exit status.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not end by itself
    std::string out;
    std::string err;
};

inline std::string SlurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The child inherits the environment ($SCSI_SIM_DIR included); standard input is /dev/null.
// With user, it runs as that user id (and group id alike): for what a user meets where the
// superuser would pass.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                std::optional<unsigned> user = std::nullopt) {
    static int s_run = 0;
    const std::string outPath =
        (std::filesystem::temp_directory_path() /
         ("run-" + std::to_string(::getpid()) + "-" + std::to_string(++s_run)))
            .string();
    const std::string errPath = outPath + ".err";
    ProgramResult result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
            ::_exit(126);
        }
        std::FILE* i = std::freopen("/dev/null", "r", stdin);
        std::FILE* o = std::freopen(outPath.c_str(), "w", stdout);
        std::FILE* e = std::freopen(errPath.c_str(), "w", stderr);
        if (!i || !o || !e) ::_exit(127);
        std::vector<std::string> copy = args;
        std::string path = program;
        std::vector<char*> argv{path.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    result.exitCode = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = SlurpFile(outPath);
    result.err = SlurpFile(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

}  // namespace testing_support
