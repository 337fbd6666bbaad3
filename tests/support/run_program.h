// Runs a built program as a user or a script does, with its standard output and standard error
// captured through files (never a terminal), and its exit status.
#pragma once

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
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

// How StartProgram starts a child: standard input is /dev/null, standard output and standard
// error go to files (the same file: both into it, in the order written), env is set on top of
// the inherited environment; with ownGroup the child leads a process group of its own (so that
// killing -pid ends its helpers too); with user it runs as that user id (and group id alike).
struct ChildSetup {
    std::string out;
    std::string err;
    std::vector<std::pair<std::string, std::string>> env = {};
    bool ownGroup = false;
    std::optional<unsigned> user = std::nullopt;
};

// Starts program with args; its pid (-1 when it could not fork). The caller waits for it.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const ChildSetup& setup) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (setup.ownGroup) ::setpgid(0, 0);
    if (setup.user && (::setgroups(0, nullptr) != 0 || ::setgid(*setup.user) != 0 ||
                       ::setuid(*setup.user) != 0)) {
        ::_exit(126);
    }
    for (const auto& [name, value] : setup.env) ::setenv(name.c_str(), value.c_str(), 1);
    std::FILE* i = std::freopen("/dev/null", "r", stdin);
    std::FILE* o = std::freopen(setup.out.c_str(), "w", stdout);
    std::FILE* e = std::freopen(setup.err.c_str(), setup.err == setup.out ? "a" : "w", stderr);
    if (!i || !o || !e) ::_exit(127);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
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
    const pid_t pid = StartProgram(program, args, {.out = outPath, .err = errPath, .user = user});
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
