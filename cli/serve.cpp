// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli serve: the archive's web overview (web/server.h), read-only.
#include <cstdio>
#include <memory>

#include "analysis/profile_file.h"
#include "cli/commands.h"
#include "cli/serve_module.h"
#include "cli/verdict_report.h"
#include "platform/module.h"
#include "web/server.h"

namespace cli {
namespace {

struct ServeCommandOptions {
    std::string listen = "127.0.0.1:8080";
    std::string url;
    std::string tokenFile;
    std::string profile;
    int threads = 64;
    int connections = 16;
    std::string timeZone;
    ServerTimes times;
};

int RunServe(const ServeCommandOptions& o) {
    std::string error;
    web::ServeOptions options;
    options.listen = web::ParseListenAddress(o.listen, error);
    if (!error.empty()) {
        PrintError("serve: " + error);
        return kExitUsage;
    }
    if (!o.tokenFile.empty()) {
        options.token = web::ReadTokenFile(o.tokenFile, error);
        if (!error.empty()) {
            PrintError("serve: " + error);
            return kExitUsage;
        }
    }
    // Beyond this machine only with a token: the archive's records are no one else's business.
    if (!options.listen.loopback && options.token.empty()) {
        PrintError("serve: --listen " + o.listen +
                   " is reachable from other machines: give --token-file FILE (a bearer token "
                   "every request must carry), or listen on a loopback address");
        return kExitUsage;
    }
    if (!options.listen.loopback) {
        PrintError("serve: listening beyond this machine on " + o.listen +
                   "; every request needs the token of " + o.tokenFile +
                   ". The pages travel unencrypted: put a TLS proxy in front for other networks");
    }
    options.archiveUrl = o.url;
    options.profileName = o.profile;
    options.threads = o.threads;
    options.connections = o.connections;
    options.timeout = o.times.Step();
    options.zoneOffset = LoggerZoneOffset(o.timeZone);
    options.verdictJson = [](const analysis::AlarmProfile& profile,
                             const analysis::Verdict& verdict,
                             const device::DownloadedRecord& record) {
        return JsonText(VerdictJson(profile, verdict, record), -1);
    };
    std::string failure;
    const auto* module =
        platform::LoadModule<ServeModule>(kServeModuleFile, kServeModuleEntry, failure);
    if (module == nullptr) {
        PrintError("serve: the web overview cannot be used: " + failure);
        return kExitFailed;
    }
    return module->serve(options, [](const std::string& line) {
        PrintError(line);
        std::fflush(stderr);
    });
}

}  // namespace

void AddServeCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<ServeCommandOptions>();
    CLI::App* serve = app.add_subcommand(
        "serve", "Serve a read-only web overview of the archive: the fleet, trips, a JSON API");
    serve->add_option("--listen", o->listen,
                      "HOST:PORT to listen on (default 127.0.0.1:8080; port 0: any free one); "
                      "an address beyond this machine needs --token-file");
    serve->add_option("--archive", o->url,
                      "serve the shared archive on this PostgreSQL server instead of this PC's "
                      "(postgresql://HOST/DATABASE; passwords from ~/.pgpass)");
    serve->add_option("--token-file", o->tokenFile,
                      "a file whose first line is the token every request must carry "
                      "(Authorization: Bearer TOKEN, or the sign-in page); at least 16 "
                      "characters");
    serve->add_option("--profile", o->profile,
                      "judge every trip by this alarm profile (default " +
                          std::string(analysis::kDefaultProfileName) + ")");
    serve->add_option("--threads", o->threads, "requests answered at once (default 64)")
        ->check(CLI::Range(2, 1024));
    serve
        ->add_option("--connections", o->connections,
                     "connections to the archive open at most (default 16; a request waits "
                     "for a free one up to --timeout)")
        ->check(CLI::Range(1, 1024));
    serve
        ->add_option("--timeout", o->times.stepSeconds,
                     "seconds to wait for the archive's server at each step (default 5)")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.1, 3600.0));
    AddLoggerZoneOption(*serve, o->timeZone);
    serve->callback([&context, o] { context.run = [o] { return RunServe(*o); }; });
}

}  // namespace cli
