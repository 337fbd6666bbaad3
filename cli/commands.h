// The commands of vistrel-cli. Each one is a file of its own that adds a subcommand to the
// shared parser; the subcommand's callback stores what to run in the context, so that parsing
// never touches a logger. A new command adds its file here and in commands.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli.h"

namespace cli {

void AddListCommand(CLI::App& app, Context& context);     // cli/list.cpp
void AddInfoCommand(CLI::App& app, Context& context);     // cli/info.cpp
void AddSetCommand(CLI::App& app, Context& context);      // cli/set.cpp
void AddExportCommand(CLI::App& app, Context& context);   // cli/export.cpp
void AddArchiveCommand(CLI::App& app, Context& context);  // cli/archive.cpp
// archive sync and archive serve-check, beside the archive's own commands.
void AddArchiveServerCommands(CLI::App& app, Context& context);  // cli/archive_server.cpp

// Adds every command above to app, in the order --help lists them.
void AddCommands(CLI::App& app, Context& context);

// --index N: the logger's index, 0 (the first one present) when not given.
CLI::Option* AddIndexOption(CLI::App& command, std::int32_t& index);
// --index N or --serial S (either, not both); returns --index.
CLI::Option* AddLoggerChoice(CLI::App& command, LoggerChoice& choice);

}  // namespace cli
