// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli's side of the server module: loading it, and the server a command is told of.
#include "cli/cli.h"
#include "cli/server_module.h"
#include "platform/module.h"

namespace cli {

const ServerModule* LoadServerModule() {
    std::string error;
    const auto* module =
        platform::LoadModule<ServerModule>(kServerModuleFile, kServerModuleEntry, error);
    if (module == nullptr) PrintError("the shared archive cannot be used: " + error);
    return module;
}

archive::pg::ConfiguredServer FindConfiguredServer(const std::string& commandLineUrl,
                                                   const std::string& settingsPath,
                                                   const std::string& defaultsPath) {
    if (commandLineUrl.empty() && archive::pg::ReadArchiveUrl(settingsPath, defaultsPath).empty()) {
        return {};
    }
    std::string error;
    const auto* module =
        platform::LoadModule<ServerModule>(kServerModuleFile, kServerModuleEntry, error);
    if (module == nullptr) {
        archive::pg::ConfiguredServer server;
        server.named = true;
        server.error = "the shared archive cannot be used: " + error;
        return server;
    }
    return module->findConfiguredServer(commandLineUrl, settingsPath, defaultsPath);
}

}  // namespace cli
