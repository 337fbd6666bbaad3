#include "archive/pg/shared_archive.h"

#include "archive/pg/sync.h"
#include "archive/sqlite_store.h"

namespace archive::pg {

namespace {

std::string LocalPath(const std::string& localArchivePath) {
    return localArchivePath.empty() ? DefaultArchivePath() : localArchivePath;
}

}  // namespace

ConfiguredServer FindConfiguredServer(const std::string& commandLineUrl,
                                      const std::string& settingsPath,
                                      const std::string& defaultsPath) {
    ConfiguredServer server;
    const std::string url =
        !commandLineUrl.empty() ? commandLineUrl : ReadArchiveUrl(settingsPath, defaultsPath);
    if (url.empty()) return server;
    server.named = true;
    if (!ParseServerAddress(url, server.address, server.error)) server.address = {};
    return server;
}

std::string LedgerPathBeside(const std::string& localArchivePath, const ServerAddress& address) {
    const std::string local = LocalPath(localArchivePath);
    const std::size_t slash = local.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string("./") : local.substr(0, slash + 1);
    return UploadLedger::PathFor(dir, address);
}

std::unique_ptr<BackgroundUploader> StartBackgroundUpload(const ServerAddress& address,
                                                          const std::string& localArchivePath,
                                                          std::chrono::milliseconds timeout) {
    const std::string local = LocalPath(localArchivePath);
    auto openLocal = [local](Error& error) -> std::unique_ptr<Store> {
        SqliteOptions options;
        options.readOnly = true;  // nothing archived yet: nothing to upload
        SqliteOpen opened = OpenSqliteStore(local, options);
        if (!opened.error.ok()) {
            // No local archive yet is not an error of the upload.
            if (opened.error.status != Status::NoArchive) error = opened.error;
            return nullptr;
        }
        return std::move(opened.store);
    };
    auto uploader = std::make_unique<BackgroundUploader>(
        openLocal, address, LedgerPathBeside(localArchivePath, address), timeout);
    uploader->Kick();
    return uploader;
}

}  // namespace archive::pg
