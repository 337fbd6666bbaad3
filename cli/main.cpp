// vistrel-cli: the window's operations from a terminal and from scripts, on the same core.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "export/auto_wrap.h"
#include "platform/replace_file.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "0"
#endif

namespace {

constexpr const char* kDescription =
    "vistrel-cli - read, configure and export USB temperature and humidity loggers\n"
    "\n"
    "Exit status: 0 success, 1 an operation refused or failed (its message on standard\n"
    "error), 2 a bad flag or value, 3 no logger present.";

// CLI11 reports through exceptions: they end here, as exit statuses.
int Run(int argc, char** argv) {
    cli::Context context;
    CLI::App app(kDescription, "vistrel-cli");
    app.set_version_flag("--version", std::string("vistrel-cli ") + VISTREL_VERSION);
    // At most one command; none is reported below, after any bad argument has been named.
    app.require_subcommand(0, 1);
    cli::AddCommands(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, std::cout, std::cerr);
        return status == 0 ? cli::kExitOk : cli::kExitUsage;
    }
    if (!context.run) {
        std::string names;
        for (const CLI::App* command : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        std::cerr << "A command is required: " << names
                  << "\nRun with --help for more information.\n";
        return cli::kExitUsage;
    }
    return context.run();
}

}  // namespace

int main(int argc, char** argv) {
    // A failed Automation call ends the program inside its gate: a script must see a failure.
    history::SetFatalExitStatus(cli::kExitFailed);
    // A file-size limit fails a write with a message instead of ending the program.
    platform::IgnoreFileSizeSignal();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "vistrel-cli: " << e.what() << '\n';
        return cli::kExitFailed;
    }
}
