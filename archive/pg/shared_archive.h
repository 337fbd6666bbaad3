// The shared archive as the front ends meet it: which server (--archive on the command line,
// else the settings file's Archive/Url), where its upload ledger lies (beside the local
// archive), and the background upload of the windows over the local archive.
#pragma once

#include <memory>
#include <string>

#include "archive/pg/address.h"
#include "archive/pg/uploader.h"

namespace archive::pg {

struct ConfiguredServer {
    bool named = false;     // a URL was given; false: the local archive alone
    ServerAddress address;  // when named and usable
    std::string error;      // when named but refused (a password in it, not a URL)

    bool usable() const { return named && error.empty(); }
};

// commandLineUrl when not empty, else the settings file's Archive/Url (beneath it the defaults
// file, when there is one).
ConfiguredServer FindConfiguredServer(const std::string& commandLineUrl,
                                      const std::string& settingsPath,
                                      const std::string& defaultsPath);

// The ledger of address beside the local archive at localArchivePath ("" for the default one).
std::string LedgerPathBeside(const std::string& localArchivePath, const ServerAddress& address);

// The windows' upload: the local archive at localArchivePath ("" for the default one) to
// address, asked for a first run at once (the records left pending by an earlier run).
std::unique_ptr<BackgroundUploader> StartBackgroundUpload(
    const ServerAddress& address, const std::string& localArchivePath = {},
    std::chrono::milliseconds timeout = kDefaultTimeout);

}  // namespace archive::pg
