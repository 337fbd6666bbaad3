#include "cli/commands.h"

#include "cli/export_formats.h"

namespace cli {

void AddCommands(CLI::App& app, Context& context) {
    AddListCommand(app, context);
    AddInfoCommand(app, context);
    AddSetCommand(app, context);
    AddExportCommand(app, context);
    AddVerdictCommands(app, context);
    AddArchiveCommand(app, context);
    AddArchiveServerCommands(app, context);
}

std::vector<ExportFormat> ExportFormats() {
    return {XlsExportFormat(), CsvExportFormat(), JsonExportFormat(), PdfExportFormat()};
}

CLI::Option* AddIndexOption(CLI::App& command, std::int32_t& index) {
    return command
        .add_option("--index", index,
                    "the logger's index as `list` shows it (default 0, the first one present)")
        ->check(CLI::NonNegativeNumber);
}

CLI::Option* AddLoggerChoice(CLI::App& command, LoggerChoice& choice) {
    CLI::Option* index = AddIndexOption(command, choice.index);
    command
        .add_option("--serial", choice.serial,
                    "the logger with this serial number, as `list` shows it (an error when none "
                    "or two have it)")
        ->excludes(index);
    return index;
}

}  // namespace cli
