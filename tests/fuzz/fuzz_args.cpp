// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: arbitrary bytes as vistrel-cli's arguments (split at NUL bytes), parsed by
// the program's own parser with every command and check; nothing is run.
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"vistrel-cli"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 24; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    cli::Context context;
    CLI::App app("vistrel-cli", "vistrel-cli");
    app.require_subcommand(0, 1);
    cli::AddCommands(app, context);
    try {
        app.parse(static_cast<int>(args.size()), argv.data());
    } catch (const CLI::Error&) {
        // A refusal with its message, as the program reports it.
    }
    return 0;
}
