// Simulated loggers for tests and benchmarks: a folder of their own, served by our device
// library loaded by its full path and bound as the program binds it.
#pragma once

#include <optional>
#include <string>

#include "device/contract.h"
#include "device/settings_block.h"
#include "platform/library.h"
#include "simulator/create.h"
#include "simulator/image_file.h"
#include "simulator/plug.h"

namespace testing_support {

// A fresh folder under the temporary directory, set as $SCSI_SIM_DIR for the library and the
// tool while it lives, then removed with everything in it.
class SimFolder {
  public:
    explicit SimFolder(const std::string& prefix = "simtest");
    ~SimFolder();
    SimFolder(const SimFolder&) = delete;
    SimFolder& operator=(const SimFolder&) = delete;

    // False when the folder could not be made (path() is then empty).
    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// The device library loaded by its full path, its three entry points bound.
class SimLibrary {
  public:
    explicit SimLibrary(const std::string& fullPath);
    ~SimLibrary();
    SimLibrary(const SimLibrary&) = delete;
    SimLibrary& operator=(const SimLibrary&) = delete;

    // Loaded and all three entry points found.
    bool bound() const { return api.bound(); }
    platform::HMODULE module() const { return m_module; }

    device::DeviceApi api;

  private:
    platform::HMODULE m_module = nullptr;
};

// Makes a logger from options, gives it faults and plugs it into folder under name. Returns the
// image as plugged, or nothing with error set.
std::optional<sim::Image> PlugLogger(const std::string& folder, const sim::LoggerOptions& options,
                                     const sim::Faults& faults, std::string& error,
                                     const std::string& name = "logger");

// The simulator's name for a type and a language of the program: the two sides keep their own
// enumerations, and a test that means one logger type on both sides goes through these.
sim::LoggerType SimType(device::DeviceType type);
sim::Language SimLanguage(device::Language language);
sim::Time SimTime(const device::LoggerTime& t);

}  // namespace testing_support
