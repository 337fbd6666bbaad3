// Shared by the simulator tests: a temporary logger folder, the library bound as the program
// binds it, and running loggersim.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/contract.h"
#include "tests/support/sim_logger.h"

namespace simtest {

// A fresh folder, set as $SCSI_SIM_DIR for the library and the tool.
using TempFolder = testing_support::SimFolder;

// SCSI.dll loaded by its full path through the platform binding.
class Library : public testing_support::SimLibrary {
  public:
    Library() : SimLibrary(VISTREL_TEST_SCSI_DLL) {}
};

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs loggersim with args; its output is captured through files.
inline ToolResult RunTool(const std::vector<std::string>& args) {
    const std::string outPath =
        (std::filesystem::temp_directory_path() / ("loggersim-out-" + std::to_string(::getpid())))
            .string();
    const std::string errPath = outPath + ".err";
    ToolResult result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* o = std::freopen(outPath.c_str(), "w", stdout);
        std::FILE* e = std::freopen(errPath.c_str(), "w", stderr);
        if (!o || !e) ::_exit(127);
        std::vector<char*> argv;
        std::string tool = VISTREL_TEST_LOGGERSIM;
        argv.push_back(tool.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

// A logger made through the C++ API; fails the test on error.
inline sim::Image MakeLogger(device::DeviceType type, std::optional<int> samples,
                             const std::string& serial = "20230001") {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(type);
    o.serial = serial;
    o.samples = samples;
    o.note = "冷库 3 号";
    std::string error;
    auto image = sim::CreateLogger(o, error);
    EXPECT_TRUE(image) << error;
    return image ? *image : sim::Image{};
}

}  // namespace simtest
