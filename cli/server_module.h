// SPDX-License-Identifier: GPL-3.0-or-later
// The shared archive's client as vistrel-cli loads it: a module beside the program
// (vistrel-server.so), on libpq, opened only when a command talks to a server
// (platform/module.h). Whether a server is named at all is read without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/pg/address.h"
#include "archive/pg/server_store.h"
#include "archive/pg/shared_archive.h"
#include "archive/pg/sync.h"

namespace cli {

inline constexpr const char* kServerModuleFile = "vistrel-server.so";
inline constexpr const char* kServerModuleEntry = "VistrelServerModule";

// Each entry is the function of archive/pg of the same name.
struct ServerModule {
    std::size_t size = sizeof(ServerModule);
    archive::pg::ConfiguredServer (*findConfiguredServer)(const std::string& commandLineUrl,
                                                          const std::string& settingsPath,
                                                          const std::string& defaultsPath);
    // The store on the server for reading, every query within step and the whole command
    // within limit; nullptr with error set.
    std::unique_ptr<archive::Store> (*openForReading)(const archive::pg::ServerAddress& address,
                                                      archive::Error& error,
                                                      std::chrono::milliseconds step,
                                                      std::chrono::milliseconds limit);
    archive::pg::SyncReport (*sync)(archive::Store& local,
                                    const archive::pg::ServerAddress& address,
                                    const std::string& ledgerPath, std::chrono::milliseconds step,
                                    const archive::pg::SyncProgress& progress,
                                    std::chrono::milliseconds limit);
    // Reachability and schema, every query within step and all of them within limit.
    archive::pg::ServerCheck (*checkServer)(const archive::pg::ServerAddress& address,
                                            std::chrono::milliseconds step,
                                            std::chrono::milliseconds limit);
    std::string (*ledgerPathBeside)(const std::string& localArchivePath,
                                    const archive::pg::ServerAddress& address);
    // The server's audit trails, read only (ServerStore::ListTrails and VerifyTrails), every
    // query within step and all of them within limit.
    archive::pg::ServerTrails (*listTrails)(const archive::pg::ServerAddress& address,
                                            const archive::AuditFilter& filter,
                                            std::chrono::milliseconds step,
                                            std::chrono::milliseconds limit);
    archive::pg::ServerTrailCheck (*verifyTrails)(const archive::pg::ServerAddress& address,
                                                  std::chrono::milliseconds step,
                                                  std::chrono::milliseconds limit);
};

// The module, loaded on the first call; nullptr with its reason printed.
const ServerModule* LoadServerModule();

// archive::pg::FindConfiguredServer by the module, which is loaded only when a server is named;
// a module that cannot be loaded leaves the server named but not usable, with the reason.
archive::pg::ConfiguredServer FindConfiguredServer(const std::string& commandLineUrl,
                                                   const std::string& settingsPath,
                                                   const std::string& defaultsPath);

}  // namespace cli
