// vistrel-cli verdict: a record judged by an alarm profile, downloaded from a logger as export
// downloads it or taken from the archive by id; exit status 0 when it passes, 4 when it alarms.
// vistrel-cli profiles: the profiles found, with the files that are refused and why.
#include <memory>

#include "analysis/profile_file.h"
#include "archive/archive.h"
#include "cli/commands.h"
#include "cli/verdict_report.h"

namespace cli {
namespace {

struct VerdictOptions {
    LoggerChoice choice;
    std::int64_t id = 0;  // 0: not from the archive
    std::string url;
    std::string profile = analysis::kDefaultProfileName;
    bool json = false;
    std::string timeZone;  // --time-zone
};

int RunVerdict(Context& context, const VerdictOptions& o) {
    // The profile first: a refused one costs no download.
    const std::optional<analysis::AlarmProfile> profile = LoadProfile(o.profile);
    if (!profile) return kExitUsage;
    device::DownloadedRecord record;
    if (o.id != 0) {
        archive::ArchivedRecord archived;
        if (const int status = LoadArchivedRecord(o.url, o.id, archived); status != kExitOk)
            return status;
        record = archive::ToDownloaded(archived);
    } else {
        info::DeviceRecord page;
        if (const int status = DownloadForCommand(context, o.choice, record, page, &*profile);
            status != kExitOk)
            return status;
    }
    const analysis::Verdict verdict = analysis::Judge(*profile, record);
    const std::string zone = LoggerZoneOffset(o.timeZone);
    if (o.json) {
        Json out = Json::object();
        if (record.settings) AddIdentityJson(out, *record.settings);
        if (o.id != 0) out["id"] = o.id;
        out["samples"] = record.sampleCount();
        out["verdict"] = VerdictJson(*profile, verdict, record, zone);
        PrintOut(JsonText(out, 2));
    } else {
        for (const std::string& line : VerdictLines(*profile, verdict, record, zone))
            PrintOut(Printable(line));
    }
    return verdict.alarm ? kExitAlarm : kExitOk;
}

int RunProfiles(bool json) {
    const std::vector<analysis::ListedProfile> listed =
        analysis::ListProfiles(analysis::ProfileFolders());
    Json array = Json::array();
    bool refused = false;
    for (const analysis::ListedProfile& l : listed) {
        Json j = {{"name", l.name}, {"origin", analysis::ProfileOriginName(l.origin)}};
        j["file"] = l.file.empty() ? Json(nullptr) : Json(l.file);
        if (l.profile) {
            j["title"] = l.profile->title;
            j["example"] = l.profile->example;
            j["rules"] = l.profile->rules.size();
            j["error"] = nullptr;
        } else {
            refused = true;
            j["error"] = l.error->Message();
        }
        if (json) {
            array.push_back(std::move(j));
            continue;
        }
        std::string line = l.name + "  " + analysis::ProfileOriginName(l.origin) + "  ";
        line += l.profile ? l.profile->title + (l.profile->example ? " (example)" : "")
                          : "refused: " + l.error->Message();
        PrintOut(Printable(line));
    }
    if (json) PrintOut(JsonText(array, 2));
    return refused ? kExitFailed : kExitOk;
}

}  // namespace

void AddVerdictCommands(CLI::App& app, Context& context) {
    auto o = std::make_shared<VerdictOptions>();
    CLI::App* verdict = app.add_subcommand(
        "verdict", "Judge a logger's record, or an archived one, by an alarm profile");
    verdict->footer(
        "Exit status: 0 the record passes, 4 it alarms; 1 a failed download or archive read, 2 a "
        "bad flag or a refused profile, 3 no logger present. Profiles are TOML files in "
        "~/.config/vistrel/profiles/ and /usr/share/vistrel/profiles/, besides the shipped "
        "presets; `profiles` lists them.");
    AddLoggerChoice(*verdict, o->choice);
    verdict->add_option("--id", o->id, "judge the archived record of this id instead")
        ->check(CLI::PositiveNumber);
    verdict->add_option("--archive", o->url,
                        "with --id: read the shared archive on this PostgreSQL server");
    verdict->add_option("--profile", o->profile,
                        "the profile's name, or the path of a .toml file (default " +
                            std::string(analysis::kDefaultProfileName) +
                            ": the logger's own limits)");
    verdict->add_flag("--json", o->json, "print JSON instead");
    AddLoggerZoneOption(*verdict, o->timeZone);
    verdict->callback(
        [&context, o] { context.run = [&context, o] { return RunVerdict(context, *o); }; });

    auto json = std::make_shared<bool>(false);
    CLI::App* profiles = app.add_subcommand(
        "profiles", "List the alarm profiles found: the user's, the system's and the presets");
    profiles->footer(
        "Exit status 1 when a profile file is refused (its file, line and reason "
        "shown).");
    profiles->add_flag("--json", *json, "print a JSON array instead");
    profiles->callback([&context, json] { context.run = [json] { return RunProfiles(*json); }; });
}

}  // namespace cli
