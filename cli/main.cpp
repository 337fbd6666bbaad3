// vistrel-cli: the window's operations from a terminal and from scripts, on the same core.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "archive/file_digest.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "export/auto_wrap.h"
#include "platform/locations.h"
#include "platform/profile.h"
#include "platform/replace_file.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "0"
#endif

namespace {

constexpr const char* kDescription =
    "vistrel-cli - read, configure and export USB temperature and humidity loggers\n"
    "\n"
    "Standard output carries only data (lists, JSON, CSV, the files written); messages and\n"
    "warnings go to standard error.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  an operation failed: the logger, a file, the archive (its message on standard error)\n"
    "  2  a bad flag or value, or a value the checks refused before anything was written\n"
    "  3  no logger present, or none with the serial asked for\n"
    "\n"
    "Examples:\n"
    "  vistrel-cli list\n"
    "  vistrel-cli info --serial 20230001 --json\n"
    "  vistrel-cli set --temp-high 8 --temp-low 2 --note \"cold room 3\"\n"
    "  vistrel-cli export --format csv --output - | head\n"
    "  vistrel-cli archive list --since 2023-05-01";

constexpr const char* kVersionLine = "vistrel-cli " VISTREL_VERSION;

// CLI11 reports through exceptions: they end here, as exit statuses.
int Run(int argc, char** argv) {
    cli::Context context;
    CLI::App app(kDescription, "vistrel-cli");
    app.set_version_flag("--version,-V", kVersionLine);
    // At most one command; none is reported below, after any bad argument has been named.
    app.require_subcommand(0, 1);
    cli::AddCommands(app, context, argc > 1 ? argv[1] : "");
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
    // The version alone is answered before the commands and their options are built, which is
    // most of what the program does before it reads its arguments; the same line CLI11 prints.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::puts(kVersionLine);
        return cli::kExitOk;
    }
    // A command that ends when its work is done finds its folders and reads its settings file
    // once, however many paths and keys it needs; a watch and the web overview run for long and
    // see each change of either, as the window does.
    if (argc > 1 && cli::EndsWhenDone(argv[1])) {
        platform::KeepLocationFacts();
        platform::KeepProfileReads();
    }
    // The trail names the files an export writes: the workbook's writer hashes it as it goes.
    archive::TakeDigestsOfWrittenFiles(true);
    // A failed Automation call ends the program inside its gate: a script must see a failure.
    history::SetFatalExitStatus(cli::kExitFailed);
    // A file-size limit fails a write with a message instead of ending the program.
    platform::IgnoreFileSizeSignal();
    // A reader that goes away (| head) fails the write with its reason instead of ending the
    // program half way; no temporary file is left either way.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "vistrel-cli: " << e.what() << '\n';
        return cli::kExitFailed;
    }
}
