// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/station_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace station {
namespace {

constexpr std::string_view kTimeFields[] = {"start", "stop"};
constexpr std::string_view kPlainFields[] = {"serial", "type", "verdict", "ext"};
constexpr std::string_view kDefaultTimeFormat = "%Y-%m-%d_%H%M%S";

bool IsTimeField(std::string_view name) {
    return std::find(std::begin(kTimeFields), std::end(kTimeFields), name) != std::end(kTimeFields);
}

bool IsPlainField(std::string_view name) {
    return std::find(std::begin(kPlainFields), std::end(kPlainFields), name) !=
           std::end(kPlainFields);
}

std::optional<std::string> CheckTimeFormat(std::string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 == format.size()) return "a lone % at the end of a time format";
        if (std::string_view("YmdHMS%").find(format[i + 1]) == std::string_view::npos)
            return std::string("unknown time format %") + format[i + 1] +
                   " (%Y %m %d %H %M %S or %%)";
        ++i;
    }
    return std::nullopt;
}

std::string Digits(int value, int width) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string FormatTime(const device::LoggerTime& t, std::string_view format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        switch (format[++i]) {
            case 'Y':
                out += Digits(1980 + t.year, 4);
                break;
            case 'm':
                out += Digits(t.month, 2);
                break;
            case 'd':
                out += Digits(t.day, 2);
                break;
            case 'H':
                out += Digits(t.hour, 2);
                break;
            case 'M':
                out += Digits(t.minute, 2);
                break;
            case 'S':
                out += Digits(t.second, 2);
                break;
            default:
                out += format[i];
                break;  // %%
        }
    }
    return out;
}

// A value stays within the folder the template gives it.
std::string Contained(std::string value) {
    std::replace(value.begin(), value.end(), '/', '_');
    std::replace(value.begin(), value.end(), '\0', '_');
    if (value.empty() || value == "." || value == "..") return "_";
    return value;
}

// Walks the template: literal text to text(), each field to field(name, format, hasFormat).
// The first error, or nullopt.
template <typename Text, typename Field>
std::optional<std::string> Walk(std::string_view t, Text text, Field field) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if ((c == '{' || c == '}') && i + 1 < t.size() && t[i + 1] == c) {
            text(c);
            ++i;
            continue;
        }
        if (c == '}') return std::string("a lone } (write }} for the brace itself)");
        if (c != '{') {
            text(c);
            continue;
        }
        const std::size_t close = t.find('}', i);
        if (close == std::string_view::npos) return std::string("an unclosed {");
        std::string_view inside = t.substr(i + 1, close - i - 1);
        std::string_view format;
        const std::size_t colon = inside.find(':');
        const bool hasFormat = colon != std::string_view::npos;
        if (hasFormat) {
            format = inside.substr(colon + 1);
            inside = inside.substr(0, colon);
        }
        if (const auto error = field(inside, format, hasFormat)) return error;
        i = close;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckTemplate(std::string_view pathTemplate) {
    if (pathTemplate.empty()) return std::string("an empty template");
    bool ext = false;
    const auto error = Walk(
        pathTemplate, [](char) {},
        [&ext](std::string_view name, std::string_view format,
               bool hasFormat) -> std::optional<std::string> {
            if (IsTimeField(name)) return hasFormat ? CheckTimeFormat(format) : std::nullopt;
            if (!IsPlainField(name))
                return "unknown field {" + std::string(name) +
                       "} (serial, start, stop, type, verdict, ext)";
            if (hasFormat) return "{" + std::string(name) + "} takes no format";
            ext = ext || name == "ext";
            return std::nullopt;
        });
    if (error) return error;
    // Without {ext} the formats of one trip would overwrite each other.
    if (!ext) return std::string("the template names no {ext}");
    if (pathTemplate.back() == '/') return std::string("the template ends in a folder");
    return std::nullopt;
}

std::string ExpandTemplate(std::string_view pathTemplate, const TripFields& f,
                           std::string_view home) {
    std::string out;
    if (pathTemplate.substr(0, 2) == "~/") {
        out = std::string(home) + "/";
        pathTemplate.remove_prefix(2);
    }
    Walk(
        pathTemplate, [&out](char c) { out += c; },
        [&](std::string_view name, std::string_view format,
            bool hasFormat) -> std::optional<std::string> {
            const std::string_view timeFormat = hasFormat ? format : kDefaultTimeFormat;
            if (name == "start")
                out += Contained(FormatTime(f.start, timeFormat));
            else if (name == "stop")
                out += Contained(FormatTime(f.stop, timeFormat));
            else if (name == "serial")
                out += Contained(f.serial);
            else if (name == "type")
                out += Contained(f.type);
            else if (name == "verdict")
                out += Contained(f.verdict);
            else if (name == "ext")
                out += Contained(f.ext);
            return std::nullopt;
        });
    return out;
}

std::string PathTemplateOf(std::string_view templateOrFolder) {
    if (templateOrFolder.find("{ext}") != std::string_view::npos)
        return std::string(templateOrFolder);
    std::string folder(templateOrFolder);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + std::string(kDefaultFileTemplate);
}

std::string_view TypeField(device::DeviceType type) {
    switch (type) {
        case device::DeviceType::Disposable:
            return "D";
        case device::DeviceType::RepetitiveTI:
            return "TI";
        case device::DeviceType::RepetitiveT:
            return "T";
        case device::DeviceType::RepetitiveTH:
            return "TH";
    }
    return "unknown";
}

BusWatch::Change BusWatch::Poll(const std::vector<Sighting>& present) {
    std::map<Trip, Sighting> now;
    Change change;
    for (const Sighting& s : present) {
        if (!m_seen.contains(s.Trip()) && !now.contains(s.Trip())) change.fresh.push_back(s);
        now.emplace(s.Trip(), s);
    }
    for (const auto& [trip, s] : m_seen)
        if (!now.contains(trip)) change.gone.push_back(s);
    m_seen = std::move(now);
    return change;
}

void BusWatch::MarkSeen(const Sighting& sighting) {
    m_seen.insert_or_assign(sighting.Trip(), sighting);
}

void BusWatch::Forget(const Sighting& sighting) { m_seen.erase(sighting.Trip()); }

std::string JournalLine(std::string_view line, Priority priority, bool journal) {
    if (!journal) return std::string(line);
    return "<" + std::to_string(static_cast<int>(priority)) + ">" + std::string(line);
}

bool IsJournalStream(std::string_view journalStream, std::uint64_t device, std::uint64_t inode) {
    const std::size_t colon = journalStream.find(':');
    if (colon == std::string_view::npos) return false;
    std::uint64_t d = 0, i = 0;
    const std::string_view a = journalStream.substr(0, colon), b = journalStream.substr(colon + 1);
    const auto [endA, ecA] = std::from_chars(a.data(), a.data() + a.size(), d);
    const auto [endB, ecB] = std::from_chars(b.data(), b.data() + b.size(), i);
    return ecA == std::errc() && ecB == std::errc() && endA == a.data() + a.size() &&
           endB == b.data() + b.size() && !a.empty() && !b.empty() && d == device && i == inode;
}

}  // namespace station
