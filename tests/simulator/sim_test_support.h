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
#include "platform/library.h"
#include "simulator/image.h"

namespace simtest {

// A fresh folder, set as $SCSI_SIM_DIR for the library and the tool.
class TempFolder {
  public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "simtest-XXXXXX").string();
        m_path = ::mkdtemp(tmpl.data());
        ::setenv("SCSI_SIM_DIR", m_path.c_str(), 1);
    }
    ~TempFolder() {
        ::unsetenv("SCSI_SIM_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// SCSI.dll loaded by its full path through the platform binding.
class Library {
  public:
    Library() {
        platform::LoadError error = platform::LoadError::None;
        m_module = platform::LoadLibrary(SCSI_DLL_PATH, &error);
        if (!m_module) return;
        api.findDevice = reinterpret_cast<device::FindDeviceFn>(
            platform::GetProcAddress(m_module, device::kFindDeviceName));
        api.sendHReadData = reinterpret_cast<device::SendHReadDataFn>(
            platform::GetProcAddress(m_module, device::kSendHReadDataName));
        api.sendHWriteData = reinterpret_cast<device::SendHWriteDataFn>(
            platform::GetProcAddress(m_module, device::kSendHWriteDataName));
    }
    ~Library() {
        if (m_module) platform::FreeLibrary(m_module);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    platform::HMODULE module() const { return m_module; }

    device::DeviceApi api;

  private:
    platform::HMODULE m_module = nullptr;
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
        std::string tool = LOGGERSIM_PATH;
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
    o.type = type;
    o.serial = serial;
    o.samples = samples;
    o.note = "冷库 3 号";
    std::string error;
    auto image = sim::CreateLogger(o, error);
    EXPECT_TRUE(image) << error;
    return image ? *image : sim::Image{};
}

}  // namespace simtest
