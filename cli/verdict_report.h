// A record's verdict under an alarm profile, for vistrel-cli: the profile named by --profile,
// the verdict as JSON (verdict --json, and export --format json --profile) and as lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/alarm_profile.h"
#include "cli/record_json.h"
#include "device/download.h"

namespace cli {

// The exit status of `verdict` when the profile alarms.
inline constexpr int kExitAlarm = 4;

// The profile of a name or a file's path (the user's folder, then the system's, then the
// shipped presets); none with the refusal ("profile: FILE:LINE: REASON") printed.
std::optional<analysis::AlarmProfile> LoadProfile(const std::string& nameOrPath);

// The verdict object: profile, result, first alarm, and per rule what it allows, what it
// counted, its status and its excursions (times ISO 8601 of the logger's clock, temperatures in
// degrees Celsius).
// Its times carry zone, the offset of the logger's zone ("" when unknown), and are null where
// they are no real date.
Json VerdictJson(const analysis::AlarmProfile& profile, const analysis::Verdict& verdict,
                 const device::DownloadedRecord& record, std::string_view zone = {});

// The same for people, one line each.
std::vector<std::string> VerdictLines(const analysis::AlarmProfile& profile,
                                      const analysis::Verdict& verdict,
                                      const device::DownloadedRecord& record,
                                      std::string_view zone = {});

}  // namespace cli
