// A record downloaded from a simulated logger through the session, as the front ends get it
// (header only: the analysis, viewer and benchmark targets use it).
#pragma once

#include <string>

#include "device/download.h"
#include "device/logger_session.h"
#include "tests/support/sim_logger.h"

namespace testing_support {

// Plugs a logger made from options into a fresh folder and downloads it; false with error set
// when any step fails.
inline bool DownloadSimulated(const std::string& libraryPath, const sim::LoggerOptions& options,
                              device::DownloadedRecord& record, std::string& error) {
    SimFolder folder("analysis");
    if (!folder.ok()) {
        error = "no temporary folder";
        return false;
    }
    if (!PlugLogger(folder.path(), options, {}, error)) return false;
    SimLibrary library(libraryPath);
    if (!library.bound()) {
        error = "the device library is not bound";
        return false;
    }
    device::LoggerSession session(library.api);
    const device::DownloadStatus status = device::DownloadRecord(session, record);
    if (status != device::DownloadStatus::Ok) {
        error = "download failed: " + std::to_string(static_cast<int>(status));
        return false;
    }
    return true;
}

}  // namespace testing_support
