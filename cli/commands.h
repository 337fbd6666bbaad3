// The commands of vistrel-cli. Each one is a file of its own that adds a subcommand to the
// shared parser; the subcommand's callback stores what to run in the context, so that parsing
// never touches a logger. A new command adds its file here and in commands.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <string_view>

#include "analysis/alarm_profile.h"
#include "archive/archive.h"
#include "archive/audit.h"
#include "cli/cli.h"
#include "config/set_command.h"
#include "device/download.h"
#include "info/device_record.h"

namespace cli {

void AddListCommand(CLI::App& app, Context& context);     // cli/list.cpp
void AddInfoCommand(CLI::App& app, Context& context);     // cli/info.cpp
void AddSetCommand(CLI::App& app, Context& context);      // cli/set.cpp
void AddExportCommand(CLI::App& app, Context& context);   // cli/export.cpp
void AddArchiveCommand(CLI::App& app, Context& context);  // cli/archive.cpp
void AddAuditCommand(CLI::App& app, Context& context);    // cli/audit.cpp
// keys new|show and sign.
void AddSignCommands(CLI::App& app, Context& context);   // cli/sign.cpp
void AddVerifyCommand(CLI::App& app, Context& context);  // cli/verify.cpp
// verdict (a record judged by an alarm profile) and profiles (the profiles found).
void AddVerdictCommands(CLI::App& app, Context& context);  // cli/verdict.cpp
// archive sync and archive serve-check, beside the archive's own commands.
void AddArchiveServerCommands(CLI::App& app, Context& context);  // cli/archive_server.cpp
// serve (the archive's web overview).
void AddServeCommand(CLI::App& app, Context& context);  // cli/serve.cpp

// logger station: watch (cli/watch.cpp).
void AddWatchCommand(CLI::App& app, Context& context);

// Adds every command above to app, in the order --help lists them; only the command named
// first when first is the name of one (the program's first argument).
void AddCommands(CLI::App& app, Context& context, std::string_view first = {});

// True when first names a command that ends once its work is done: every one but watch and
// serve, which run until they are stopped.
bool EndsWhenDone(std::string_view first);

// Downloads the record of the logger chosen as export does, archives it (a warning when it
// cannot) with the verdict of profile when given, and leaves the device page as the window's
// export does (cli/export.cpp). kExitOk, or the exit status with the failure's message printed.
int DownloadForCommand(Context& context, const LoggerChoice& choice,
                       device::DownloadedRecord& record, info::DeviceRecord& page,
                       const analysis::AlarmProfile* profile = nullptr);

// What waits in the local archive goes to the shared archive's server of url, or of the settings
// file when url is empty (cli/export.cpp); nothing when none is named. Only warnings.
void UploadToSharedArchive(const std::string& url);

// The Set's inputs as `set --from FILE` takes them when no other flag is given (cli/set.cpp):
// the file's keys, every other field kept as the logger has it, the clock kept, the time zone UT
// unless the file gives one. None, with the reason in usage, when they cannot be sent.
std::optional<config::SetInputs> SetInputsFromFile(const std::string& file, std::string& usage);

// The archived record of id, from this PC's archive or from the server of url when it is not
// empty (cli/archive.cpp). kExitOk, or the exit status with its message printed.
int LoadArchivedRecord(const std::string& url, std::int64_t id, archive::ArchivedRecord& record);

// Adds event to this PC's audit trail (cli/audit.cpp), making the archive when create says so;
// a warning when it cannot.
void RecordInTrail(const archive::AuditEvent& event, bool create = true);
// --comment TEXT: the audit entry's comment.
CLI::Option* AddCommentOption(CLI::App& command, std::string& comment);
// The offset of the logger's zone ("+08:00", "+00:00") as far as this PC knows it: from flag
// ("cct" or "ut") when given, else the settings file's TimeZone, the zone the window sends with
// every clock it sets; "" when neither names one (the logger itself never reports its zone).
std::string LoggerZoneOffset(const std::string& flag);
// The seconds east of UTC of an offset LoggerZoneOffset gives; none for "".
std::optional<std::int32_t> ZoneOffsetSeconds(std::string_view offset);
// --time-zone cct|ut on a command that prints the logger's times (LoggerZoneOffset).
void AddLoggerZoneOption(CLI::App& command, std::string& flag);

// --index N: the logger's index, 0 (the first one present) when not given.
CLI::Option* AddIndexOption(CLI::App& command, std::int32_t& index);
// --index N or --serial S (either, not both); returns --index.
CLI::Option* AddLoggerChoice(CLI::App& command, LoggerChoice& choice);

// A check for a number option: a finite decimal number (nan and inf are usage errors, which a
// range check alone lets through).
CLI::Validator FiniteNumber();

// A serial as `list` shows it (device::ParseSerialText): 1 to 8 digits, or 16 hex digits.
CLI::Validator SerialNumberText();

// How long a command that talks to the shared archive's server may wait: for each step, and
// for the whole command however many steps it takes (a walk of many records included).
struct ServerTimes {
    double stepSeconds = 5;
    double limitSeconds = 300;
    std::chrono::milliseconds Step() const;
    std::chrono::milliseconds Limit() const;
};
// --timeout SECONDS and --time-limit SECONDS.
void AddServerTimeOptions(CLI::App& command, ServerTimes& times);

}  // namespace cli
