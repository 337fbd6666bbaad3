// SPDX-License-Identifier: GPL-3.0-or-later
// The server module of vistrel-cli (vistrel-server.so): the shared archive's client on libpq.
#include "cli/server_module.h"

namespace {

std::unique_ptr<archive::Store> OpenForReading(const archive::pg::ServerAddress& address,
                                               archive::Error& error,
                                               std::chrono::milliseconds step,
                                               std::chrono::milliseconds limit) {
    auto store = archive::pg::ServerStore::Open(address, archive::pg::OpenMode::Read, error, step);
    if (store) store->Connection().SetOverallLimit(limit);
    return store;
}

archive::pg::SyncReport Sync(archive::Store& local, const archive::pg::ServerAddress& address,
                             const std::string& ledgerPath, std::chrono::milliseconds step,
                             const archive::pg::SyncProgress& progress,
                             std::chrono::milliseconds limit) {
    return archive::pg::Sync(local, address, ledgerPath, step, progress, -1, limit);
}

archive::pg::ServerCheck CheckServer(const archive::pg::ServerAddress& address,
                                     std::chrono::milliseconds step,
                                     std::chrono::milliseconds limit) {
    return archive::pg::CheckServer(address, step, limit);
}

// The server's store for reading, or the error in result.
template <typename Result>
std::unique_ptr<archive::pg::ServerStore> OpenTrails(const archive::pg::ServerAddress& address,
                                                     std::chrono::milliseconds step,
                                                     std::chrono::milliseconds limit,
                                                     Result& result) {
    auto store =
        archive::pg::ServerStore::Open(address, archive::pg::OpenMode::Read, result.error, step);
    if (store) store->Connection().SetOverallLimit(limit);
    return store;
}

archive::pg::ServerTrails ListTrails(const archive::pg::ServerAddress& address,
                                     const archive::AuditFilter& filter,
                                     std::chrono::milliseconds step,
                                     std::chrono::milliseconds limit) {
    archive::pg::ServerTrails result;
    const auto store = OpenTrails(address, step, limit, result);
    return store ? store->ListTrails(filter) : result;
}

archive::pg::ServerTrailCheck VerifyTrails(const archive::pg::ServerAddress& address,
                                           std::chrono::milliseconds step,
                                           std::chrono::milliseconds limit) {
    archive::pg::ServerTrailCheck result;
    const auto store = OpenTrails(address, step, limit, result);
    return store ? store->VerifyTrails() : result;
}

constexpr cli::ServerModule kModule{sizeof(cli::ServerModule),
                                    &archive::pg::FindConfiguredServer,
                                    &OpenForReading,
                                    &Sync,
                                    &CheckServer,
                                    &archive::pg::LedgerPathBeside,
                                    &ListTrails,
                                    &VerifyTrails};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* VistrelServerModule() {
    return &kModule;
}
