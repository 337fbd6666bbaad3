// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli serve: a read-only web overview of the local or the shared archive over HTTP.
// Read-only connections to the shared archive are lent to requests and opened again after a
// failure; the local archive is opened for each request; no session is kept, so that any number of
// instances may serve one PostgreSQL archive. The fleet's rows are made by indexed queries at most
// once a second and shared by the requests of that second.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "analysis/alarm_profile.h"
#include "device/download.h"

namespace web {

struct ListenAddress {
    std::string host;  // without brackets
    int port = 0;      // 0: any free port
    bool loopback = false;
};
// "127.0.0.1:8080", "[::1]:8080", "localhost:8080", "0.0.0.0:80"; error set when malformed.
ListenAddress ParseListenAddress(const std::string& text, std::string& error);

// The token of a token file: its first line without surrounding white space. error set when
// it cannot be read or the token is shorter than 16 characters.
std::string ReadTokenFile(const std::string& path, std::string& error);

// Whether given equals token, in a time that does not depend on where they differ.
bool TokenMatches(std::string_view given, std::string_view token);

struct ServeOptions {
    ListenAddress listen;
    std::string archiveUrl;   // a PostgreSQL server; empty: the local archive
    std::string localPath;    // the local archive's file
    std::string token;        // empty: no token asked for
    std::string profileName;  // the verdicts' profile (default profile when empty)
    int threads = 64;
    int connections = 16;                     // stores open on the archive at most
    std::chrono::milliseconds timeout{5000};  // per step with the archive's server
    std::string zoneOffset;  // the loggers' zone ("+08:00"), "" when unknown (LoggerZoneOffset)
    // The verdict as the command line's JSON gives it (verdict --json), as JSON text.
    std::function<std::string(const analysis::AlarmProfile&, const analysis::Verdict&,
                              const device::DownloadedRecord&)>
        verdictJson;
};

// Serves until SIGINT or SIGTERM. announce gets the line that names the address served (the
// actual port when 0 was asked for). The exit status: 0 after a signal, 1 when the address
// cannot be bound, 2 for a refused profile.
int Serve(const ServeOptions& options, const std::function<void(const std::string&)>& announce);

}  // namespace web
