// Alarm profiles as files people write and review: TOML, one profile a file, named by the
// file's name without ".toml". The shipped presets are built into the program and also
// installed as files; a user's file of the same name comes first, then the system's, then the
// built-in one. A file with an error is refused with its file, line and reason.
//
//   title = "Vaccine fridge 2-8 °C"          # optional; shown in place of the name
//   description = "..."                       # optional
//   example = false                           # optional: an illustration, not a standard
//   [[rule]]
//   name = "outside 2-8 °C, 60 min in any 48 h"
//   channel = "temperature"                   # or "humidity"; default temperature
//   kind = "window"                           # single, cumulative, window, instant, mkt
//   above = 8.0                               # °C or %RH, or "logger-high" / "logger-low";
//   below = 2.0                               # at-or-above / at-or-below include the value
//   allowed = "60min"                         # single, cumulative, window
//   window = "48h"                            # window; mkt: optional (else the whole record)
//   activation-energy = 83.144                # mkt: kJ/mol (default 83.144)
//
// Durations are whole seconds or text: "90s", "30min", "10h", "30d", "1h30min".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/alarm_profile.h"

namespace analysis {

// The profile a record is judged by when none is chosen (and the one the archive stores).
inline constexpr const char* kDefaultProfileName = "logger-limits";

struct ProfileError {
    std::string file;  // the path, or "built-in:<name>"
    int line = 0;      // 1-based; 0 when the file as a whole is at fault
    std::string reason;
    // "file:line: reason" ("file: reason" without a line).
    std::string Message() const;
};

struct ParsedProfile {
    std::optional<AlarmProfile> profile;
    std::optional<ProfileError> error;
};

// A profile from a file's text; file names it in errors, name is the profile's name.
ParsedProfile ParseProfile(std::string_view text, const std::string& name, const std::string& file);

// A duration: whole seconds, or numbers with units d, h, min, s ("1h30min"); none when bad.
std::optional<std::uint64_t> ParseDuration(std::string_view text);

// A shipped preset: its name and file text.
struct BuiltinProfile {
    const char* name;
    const char* text;
};
// Every shipped preset, logger-limits first.
std::span<const BuiltinProfile> BuiltinProfiles();

// The folders searched, first one first: $XDG_CONFIG_HOME/vistrel/profiles (~/.config when
// unset), then /usr/share/vistrel/profiles.
std::vector<std::string> ProfileFolders();

// Where a profile was found.
enum class ProfileOrigin { User, System, Builtin, File };
const char* ProfileOriginName(ProfileOrigin origin);

struct ListedProfile {
    std::string name;
    ProfileOrigin origin = ProfileOrigin::Builtin;
    std::string file;  // empty for a built-in profile
    std::optional<AlarmProfile> profile;
    std::optional<ProfileError> error;  // the file is refused
};

// Every profile the folders and the presets hold, one per name (the first found wins), sorted
// by name with the default first.
std::vector<ListedProfile> ListProfiles(const std::vector<std::string>& folders);

// The profile of that name in the folders or the presets; a name with a '/' or ending in
// ".toml" is the path of a file instead. Error when missing or refused.
ParsedProfile FindProfile(const std::string& nameOrPath, const std::vector<std::string>& folders);

// The default profile as the folders hold it; the built-in one when the file found is refused.
AlarmProfile DefaultProfile(const std::vector<std::string>& folders);

}  // namespace analysis
