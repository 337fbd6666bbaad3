#include "analysis/profile_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

namespace analysis {
namespace {

constexpr const char* kProfileExtension = ".toml";
// A profile file larger than this is refused unread (a profile is a page of text).
constexpr std::uintmax_t kMaxProfileBytes = 256 * 1024;

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// The first problem found in a file: thrown inside the parser only, never out of it.
struct Refusal {
    int line;
    std::string reason;
};

[[noreturn]] void Refuse(int line, std::string reason) { throw Refusal{line, std::move(reason)}; }

std::string StringOf(const toml::node& node, const std::string& key) {
    const auto s = node.value<std::string>();
    if (!node.is_string() || !s) Refuse(LineOf(node), key + " must be text in quotes");
    return *s;
}

double NumberOf(const toml::node& node, const std::string& key) {
    const auto v = node.value<double>();
    if (!(node.is_floating_point() || node.is_integer()) || !v || !std::isfinite(*v))
        Refuse(LineOf(node), key + " must be a number");
    return *v;
}

std::uint64_t DurationOf(const toml::node& node, const std::string& key) {
    if (node.is_integer()) {
        const std::int64_t v = node.value<std::int64_t>().value_or(-1);
        if (v < 0) Refuse(LineOf(node), key + " must not be negative");
        return static_cast<std::uint64_t>(v);
    }
    if (node.is_string()) {
        if (const auto d = ParseDuration(*node.value<std::string>())) return *d;
    }
    Refuse(LineOf(node), key + " must be a duration such as \"90s\", \"60min\", \"48h\", \"30d\" " +
                             "or \"1h30min\"");
}

Threshold ThresholdOf(const toml::node& node, const std::string& key, bool inclusive) {
    Threshold t;
    t.inclusive = inclusive;
    if (node.is_string()) {
        const std::string s = *node.value<std::string>();
        if (s == "logger-high") {
            t.source = ThresholdSource::LoggerHigh;
        } else if (s == "logger-low") {
            t.source = ThresholdSource::LoggerLow;
        } else {
            Refuse(LineOf(node), key + " must be a number, \"logger-high\" or \"logger-low\"");
        }
        return t;
    }
    t.value = NumberOf(node, key);
    return t;
}

RuleKind KindOf(const toml::node& node) {
    const std::string s = StringOf(node, "kind");
    for (const RuleKind k : {RuleKind::Single, RuleKind::Cumulative, RuleKind::Window,
                             RuleKind::Instant, RuleKind::Mkt}) {
        if (s == RuleKindName(k)) return k;
    }
    Refuse(LineOf(node), "unknown kind \"" + s + "\" (single, cumulative, window, instant or mkt)");
}

AlarmRule RuleOf(const toml::table& table) {
    const int at = LineOf(table);
    AlarmRule rule;
    const toml::node* allowed = nullptr;
    const toml::node* window = nullptr;
    const toml::node* energy = nullptr;
    const toml::node* kind = nullptr;
    for (const auto& [key, node] : table) {
        const std::string k(key.str());
        if (k == "name") {
            rule.name = StringOf(node, k);
        } else if (k == "channel") {
            const std::string c = StringOf(node, k);
            if (c == "temperature") {
                rule.channel = Channel::Temperature;
            } else if (c == "humidity") {
                rule.channel = Channel::Humidity;
            } else {
                Refuse(LineOf(node), "channel must be \"temperature\" or \"humidity\"");
            }
        } else if (k == "kind") {
            kind = &node;
        } else if (k == "above" || k == "at-or-above") {
            if (rule.zone.high) Refuse(LineOf(node), "give only one of above and at-or-above");
            rule.zone.high = ThresholdOf(node, k, k == "at-or-above");
        } else if (k == "below" || k == "at-or-below") {
            if (rule.zone.low) Refuse(LineOf(node), "give only one of below and at-or-below");
            rule.zone.low = ThresholdOf(node, k, k == "at-or-below");
        } else if (k == "allowed") {
            allowed = &node;
        } else if (k == "window") {
            window = &node;
        } else if (k == "activation-energy") {
            energy = &node;
        } else {
            Refuse(LineOf(node), "unknown key \"" + k + "\" in a rule");
        }
    }
    if (rule.name.empty()) Refuse(at, "a rule needs a name");
    if (kind == nullptr) Refuse(at, "rule \"" + rule.name + "\" needs a kind");
    rule.kind = KindOf(*kind);
    const std::string what = "rule \"" + rule.name + "\"";
    const bool timed = rule.kind == RuleKind::Single || rule.kind == RuleKind::Cumulative ||
                       rule.kind == RuleKind::Window;
    if (timed && allowed == nullptr) Refuse(at, what + " needs the time allowed (allowed)");
    if (!timed && allowed != nullptr)
        Refuse(LineOf(*allowed),
               "a " + std::string(RuleKindName(rule.kind)) + " rule has no allowed time");
    if (allowed != nullptr) rule.allowedSeconds = DurationOf(*allowed, "allowed");
    if (rule.kind == RuleKind::Window && window == nullptr)
        Refuse(at, what + " needs the window's length (window)");
    if (window != nullptr) {
        if (rule.kind != RuleKind::Window && rule.kind != RuleKind::Mkt)
            Refuse(LineOf(*window), "only window and mkt rules have a window");
        rule.windowSeconds = DurationOf(*window, "window");
        if (rule.windowSeconds == 0) Refuse(LineOf(*window), "window must be longer than 0 s");
    }
    if (energy != nullptr) {
        if (rule.kind != RuleKind::Mkt)
            Refuse(LineOf(*energy), "only mkt rules have an activation-energy");
        rule.activationEnergy = NumberOf(*energy, "activation-energy");
        if (rule.activationEnergy <= 0)
            Refuse(LineOf(*energy), "activation-energy must be above 0 (kJ/mol)");
    }
    if (rule.kind == RuleKind::Mkt) {
        if (rule.channel != Channel::Temperature)
            Refuse(at, what + ": a mean kinetic temperature is of temperature only");
        if (!rule.zone.high || rule.zone.low || rule.zone.high->inclusive ||
            rule.zone.high->source != ThresholdSource::Value)
            Refuse(at, what + " needs the highest mean kinetic temperature allowed as above = °C");
        if (rule.zone.high->value <= -273.15)
            Refuse(at, what + ": the limit lies below absolute zero");
    } else {
        if (!rule.zone.high && !rule.zone.low)
            Refuse(at, what + " needs a zone: above, at-or-above, below or at-or-below");
        if (rule.zone.high && rule.zone.low && rule.zone.high->source == ThresholdSource::Value &&
            rule.zone.low->source == ThresholdSource::Value &&
            rule.zone.high->value < rule.zone.low->value)
            Refuse(at, what +
                           ": the high side lies below the low side, so the zone is every "
                           "value");
    }
    return rule;
}

AlarmProfile ProfileOf(const toml::table& root, const std::string& name) {
    AlarmProfile p;
    p.name = name;
    const toml::array* rules = nullptr;
    for (const auto& [key, node] : root) {
        const std::string k(key.str());
        if (k == "title") {
            p.title = StringOf(node, k);
        } else if (k == "description") {
            p.description = StringOf(node, k);
        } else if (k == "example") {
            if (!node.is_boolean()) Refuse(LineOf(node), "example must be true or false");
            p.example = *node.value<bool>();
        } else if (k == "rule") {
            rules = node.as_array();
            if (rules == nullptr || !rules->is_array_of_tables())
                Refuse(LineOf(node), "rules are written as [[rule]] tables");
        } else {
            Refuse(LineOf(node), "unknown key \"" + k + "\"");
        }
    }
    if (rules == nullptr || rules->empty()) Refuse(0, "the profile has no [[rule]]");
    std::set<std::string> names;
    for (const toml::node& r : *rules) {
        AlarmRule rule = RuleOf(*r.as_table());
        if (!names.insert(rule.name).second)
            Refuse(LineOf(r), "two rules are named \"" + rule.name + "\"");
        p.rules.push_back(std::move(rule));
    }
    if (p.title.empty()) p.title = name;
    return p;
}

bool ReadText(const std::filesystem::path& path, std::string& text, std::string& reason) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    if (size > kMaxProfileBytes) {
        reason = "larger than a profile can be (" + std::to_string(kMaxProfileBytes) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot be read";
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

ParsedProfile ParseFile(const std::filesystem::path& path, const std::string& name) {
    std::string text, reason;
    if (!ReadText(path, text, reason)) return {{}, ProfileError{path.string(), 0, reason}};
    return ParseProfile(text, name, path.string());
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] == '/' ? std::string(v) : fallback;
}

}  // namespace

std::string ProfileError::Message() const {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + reason : file + ": " + reason;
}

ParsedProfile ParseProfile(std::string_view text, const std::string& name,
                           const std::string& file) {
    try {
        const toml::table root = toml::parse(text, file);
        return {ProfileOf(root, name), {}};
    } catch (const toml::parse_error& e) {
        return {{},
                ProfileError{file, static_cast<int>(e.source().begin.line),
                             std::string(e.description())}};
    } catch (const Refusal& r) {
        return {{}, ProfileError{file, r.line, r.reason}};
    }
}

std::optional<std::uint64_t> ParseDuration(std::string_view text) {
    static const std::map<std::string, std::uint64_t> kUnits = {
        {"d", 86400}, {"h", 3600}, {"min", 60}, {"s", 1}};
    std::uint64_t total = 0;
    std::size_t i = 0;
    bool any = false;
    const auto space = [&] {
        while (i < text.size() && text[i] == ' ') ++i;
    };
    space();
    while (i < text.size()) {
        std::uint64_t n = 0;
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (n > 1'000'000'000) return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(text[i++] - '0');
        }
        if (i == digits) return std::nullopt;
        space();
        const std::size_t unitStart = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        const auto unit = kUnits.find(std::string(text.substr(unitStart, i - unitStart)));
        if (unit == kUnits.end()) return std::nullopt;
        total += n * unit->second;
        any = true;
        space();
    }
    if (!any) return std::nullopt;
    return total;
}

std::vector<std::string> ProfileFolders() {
    const std::string home = EnvOr("HOME", "");
    const std::string config = EnvOr("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
    std::vector<std::string> folders;
    if (!config.empty()) folders.push_back(config + "/vistrel/profiles");
    folders.push_back("/usr/share/vistrel/profiles");
    return folders;
}

const char* ProfileOriginName(ProfileOrigin origin) {
    switch (origin) {
        case ProfileOrigin::User:
            return "user";
        case ProfileOrigin::System:
            return "system";
        case ProfileOrigin::Builtin:
            return "built-in";
        case ProfileOrigin::File:
            return "file";
    }
    return "built-in";
}

std::vector<ListedProfile> ListProfiles(const std::vector<std::string>& folders) {
    std::map<std::string, ListedProfile> byName;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folders[f], ec)) {
            if (entry.path().extension() == kProfileExtension) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            const std::string name = path.stem().string();
            if (name.empty() || name[0] == '.' || byName.count(name)) continue;
            ListedProfile l;
            l.name = name;
            l.origin = f == 0 ? ProfileOrigin::User : ProfileOrigin::System;
            l.file = path.string();
            ParsedProfile parsed = ParseFile(path, name);
            l.profile = std::move(parsed.profile);
            l.error = std::move(parsed.error);
            byName.emplace(name, std::move(l));
        }
    }
    for (const BuiltinProfile& b : BuiltinProfiles()) {
        if (byName.count(b.name)) continue;
        ListedProfile l;
        l.name = b.name;
        ParsedProfile parsed = ParseProfile(b.text, b.name, std::string("built-in:") + b.name);
        l.profile = std::move(parsed.profile);
        l.error = std::move(parsed.error);
        byName.emplace(b.name, std::move(l));
    }
    std::vector<ListedProfile> out;
    for (auto& [name, l] : byName) out.push_back(std::move(l));
    std::stable_partition(out.begin(), out.end(),
                          [](const ListedProfile& l) { return l.name == kDefaultProfileName; });
    return out;
}

ParsedProfile FindProfile(const std::string& nameOrPath, const std::vector<std::string>& folders) {
    const bool path = nameOrPath.find('/') != std::string::npos ||
                      (nameOrPath.size() > 5 && nameOrPath.ends_with(kProfileExtension));
    if (path) {
        const std::filesystem::path p(nameOrPath);
        return ParseFile(p, p.stem().string());
    }
    if (nameOrPath.empty() || nameOrPath[0] == '.')
        return {{}, ProfileError{nameOrPath, 0, "not a profile name"}};
    for (const std::string& folder : folders) {
        const std::filesystem::path p =
            std::filesystem::path(folder) / (nameOrPath + kProfileExtension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return ParseFile(p, nameOrPath);
    }
    for (const BuiltinProfile& b : BuiltinProfiles()) {
        if (nameOrPath == b.name)
            return ParseProfile(b.text, b.name, std::string("built-in:") + b.name);
    }
    return {{}, ProfileError{nameOrPath, 0, "no such profile"}};
}

AlarmProfile DefaultProfile(const std::vector<std::string>& folders) {
    ParsedProfile found = FindProfile(kDefaultProfileName, folders);
    if (found.profile) return std::move(*found.profile);
    return *FindProfile(kDefaultProfileName, {}).profile;
}

}  // namespace analysis
