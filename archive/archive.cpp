#include "archive/archive.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

#include "analysis/clock_check.h"
#include "analysis/profile_file.h"
#include "analysis/record_analysis.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "0.0.0"
#endif

namespace archive {
namespace {

constexpr std::size_t kNoteLength = 40;

struct Digest {
    std::uint64_t value = 14695981039346656037ull;

    void Add(std::uint8_t b) {
        value ^= b;
        value *= 1099511628211ull;
    }
    // The length first (eight bytes, little-endian), so that moving bytes from one part to
    // the next changes the digest.
    void AddPart(std::span<const std::uint8_t> bytes) {
        std::uint64_t n = bytes.size();
        for (int i = 0; i < 8; ++i) {
            Add(static_cast<std::uint8_t>(n & 0xFF));
            n >>= 8;
        }
        for (const std::uint8_t b : bytes) Add(b);
    }
};

bool ParseUnsigned(std::string_view text, unsigned& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The built-in default profile, parsed once.
const analysis::AlarmProfile& LoggerLimitsProfile() {
    static const analysis::AlarmProfile profile = [] {
        const analysis::BuiltinProfile& builtin = analysis::BuiltinProfiles().front();
        analysis::ParsedProfile parsed = analysis::ParseProfile(
            builtin.text, builtin.name, std::string("built-in:") + builtin.name);
        return parsed.profile ? *parsed.profile : analysis::AlarmProfile{};
    }();
    return profile;
}

}  // namespace

bool LoggerLimitsAlarm(const device::DownloadedRecord& download) {
    return analysis::JudgeAlarm(LoggerLimitsProfile(), download);
}

std::optional<bool> StoredAlarmOf(const ArchivedRecord& record) {
    const Conversion derived = FromDownloaded(ToDownloaded(record), {});
    if (!derived.error.ok()) return std::nullopt;
    return derived.record.summary.alarm;
}

std::string_view StatusText(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::NotFound:
            return "no archived record with that id";
        case Status::NoRecord:
            return "the logger holds no record: nothing archived";
        case Status::InvalidRecord:
            return "the record is inconsistent: not archived";
        case Status::Unavailable:
            return "the archive cannot be opened";
        case Status::NoArchive:
            return "no archive yet";
        case Status::Locked:
            return "the archive is in use by another program";
        case Status::Damaged:
            return "the archive is damaged";
        case Status::NewerVersion:
            return "the archive was written by a newer version of this program and is left as "
                   "it is";
        case Status::Failed:
            return "the archive reported an error";
    }
    return "the archive reported an error";
}

std::string Error::Message() const {
    std::string text(StatusText(status));
    if (!detail.empty()) text += ": " + detail;
    return text;
}

DownloadContext CurrentContext() {
    DownloadContext context;
    context.downloadedAt = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) == 0) context.host = name.data();
    context.programVersion = VISTREL_VERSION;
    return context;
}

std::string SerialTextOf(const RecordSummary& summary) {
    return summary.serialDigits ? device::SerialText(*summary.serialDigits)
                                : std::to_string(summary.serial);
}

std::string SameKeyText(std::int64_t heldId, const device::SerialDigits& held,
                        const device::SerialDigits& mine, const device::LoggerTime& start) {
    return "record " + std::to_string(heldId) + " holds the trip of logger " +
           device::SerialText(held) + " started " + IsoLoggerTime(start) +
           " under the same key as logger " + device::SerialText(mine) +
           "'s: this trip is not archived";
}

std::optional<device::SerialDigits> SerialDigitsFrom(std::span<const std::uint8_t> bytes) {
    device::SerialDigits digits{};
    if (bytes.size() == digits.size()) {
        std::copy(bytes.begin(), bytes.end(), digits.begin());
    } else if (bytes.size() == device::kSettingsBlockSize) {
        std::copy_n(bytes.begin() + device::settings_offset::kSerial, digits.size(),
                    digits.begin());
    } else {
        return std::nullopt;
    }
    return digits;
}

Conversion FromDownloaded(const device::DownloadedRecord& download,
                          const DownloadContext& context) {
    Conversion result;
    const auto settings = device::DecodeSettingsBlock(download.settingsBytes);
    const auto header = device::DecodeHistoryHeader(download.headerBytes);
    if (!download.settings || !download.header || !settings || !header || !header->HasRecord()) {
        result.error = {Status::NoRecord, {}};
        return result;
    }
    ArchivedRecord& r = result.record;
    r.settingsBytes = download.settingsBytes;
    r.headerBytes = download.headerBytes;
    r.noteBytes = download.noteBytes;
    r.temperatureBytes = download.temperatureBytes;
    r.humidityBytes = download.humidityBytes;
    r.host = context.host;
    r.programVersion = context.programVersion;
    r.clockReading = download.clockReading;

    RecordSummary& s = r.summary;
    s.serial = settings->serialValue();
    s.serialDigits = settings->serialDigits;
    s.type = settings->deviceType();
    s.language = settings->language();
    s.startTime = header->startTime;
    s.stopTime = header->stopTime;
    s.sampleCount = header->sampleCount < 0 ? 0u : static_cast<std::uint32_t>(header->sampleCount);
    s.firstDownloaded = context.downloadedAt;
    s.lastDownloaded = context.downloadedAt;

    const auto problems = CheckRecord(r);
    if (!problems.empty()) {
        result.error = {Status::InvalidRecord, problems.front()};
        return result;
    }
    s.excursions = static_cast<std::uint32_t>(analysis::ExcursionRuns(download));
    s.alarm = LoggerLimitsAlarm(download);
    return result;
}

std::optional<std::int64_t> StoredDrift(const ArchivedRecord& record) {
    const auto settings = device::DecodeSettingsBlock(record.settingsBytes);
    if (!settings) return std::nullopt;
    return analysis::CheckClock(*settings, std::nullopt, record.clockReading).driftSeconds;
}

device::DownloadedRecord ToDownloaded(const ArchivedRecord& record) {
    device::DownloadedRecord d;
    d.settingsBytes = record.settingsBytes;
    d.settings = device::DecodeSettingsBlock(record.settingsBytes);
    d.headerBytes = record.headerBytes;
    d.header = device::DecodeHistoryHeader(record.headerBytes);
    d.noteBytes = record.noteBytes;
    d.temperatureBytes = record.temperatureBytes;
    d.humidityBytes = record.humidityBytes;
    d.clockReading = record.clockReading;
    return d;
}

std::vector<std::string> CheckRecord(const ArchivedRecord& record) {
    std::vector<std::string> problems;
    const RecordSummary& s = record.summary;
    const auto settings = device::DecodeSettingsBlock(record.settingsBytes);
    const auto header = device::DecodeHistoryHeader(record.headerBytes);
    if (!settings) {
        problems.push_back("settings block lacks its magic bytes");
    } else {
        if (settings->serialValue() != s.serial) {
            problems.push_back("serial " + std::to_string(s.serial) +
                               " differs from the settings block's " +
                               std::to_string(settings->serialValue()));
        }
        if (settings->deviceType() != s.type) problems.push_back("type differs from the block");
        if (settings->language() != s.language) {
            problems.push_back("language differs from the block");
        }
    }
    const bool th = s.type == device::DeviceType::RepetitiveTH;
    if (!header || !header->HasRecord()) {
        problems.push_back("header holds no record");
    } else {
        if (header->sampleCount < 0 ||
            static_cast<std::uint32_t>(header->sampleCount) != s.sampleCount) {
            problems.push_back("sample count " + std::to_string(s.sampleCount) +
                               " differs from the header's " + std::to_string(header->sampleCount));
        }
        if (!(header->startTime == s.startTime)) {
            problems.push_back("start time " + IsoLoggerTime(s.startTime) +
                               " differs from the header's " + IsoLoggerTime(header->startTime));
        }
        if (!(header->stopTime == s.stopTime)) problems.push_back("stop time differs");
    }
    const std::size_t seriesLength = static_cast<std::size_t>(s.sampleCount) * 2;
    if (record.temperatureBytes.size() != seriesLength) {
        problems.push_back("temperature series holds " +
                           std::to_string(record.temperatureBytes.size()) + " bytes, not " +
                           std::to_string(seriesLength));
    }
    if (record.humidityBytes.size() != (th ? seriesLength : 0)) {
        problems.push_back("humidity series holds " + std::to_string(record.humidityBytes.size()) +
                           " bytes, not " + std::to_string(th ? seriesLength : 0));
    }
    const std::size_t note = s.type == device::DeviceType::Disposable ? 0 : kNoteLength;
    if (record.noteBytes.size() != note) {
        problems.push_back("note holds " + std::to_string(record.noteBytes.size()) +
                           " bytes, not " + std::to_string(note));
    }
    // A stored verdict follows from the samples; judged only on bytes that are sound otherwise.
    if (problems.empty() && s.alarm && *s.alarm != LoggerLimitsAlarm(ToDownloaded(record))) {
        problems.push_back(std::string("the stored verdict ") + (*s.alarm ? "alarm" : "pass") +
                           " differs from the samples'");
    }
    return problems;
}

std::uint64_t ContentDigest(const ArchivedRecord& record) {
    Digest d;
    d.AddPart(record.settingsBytes);
    d.AddPart(record.headerBytes);
    d.AddPart(record.noteBytes);
    d.AddPart(record.temperatureBytes);
    d.AddPart(record.humidityBytes);
    return d.value;
}

std::uint64_t TimeKey(const device::LoggerTime& t) {
    return (std::uint64_t{t.year} << 40) | (std::uint64_t{t.month} << 32) |
           (std::uint64_t{t.day} << 24) | (std::uint64_t{t.hour} << 16) |
           (std::uint64_t{t.minute} << 8) | std::uint64_t{t.second};
}

device::LoggerTime FromTimeKey(std::uint64_t key) {
    const auto byte = [key](int shift) { return static_cast<std::uint8_t>((key >> shift) & 0xFF); };
    return {byte(40), byte(32), byte(24), byte(16), byte(8), byte(0)};
}

std::string IsoLoggerTime(const device::LoggerTime& t) { return device::FormatIsoTime(t); }

std::string IsoUtc(UnixSeconds seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return {};
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::optional<device::LoggerTime> ParseIsoDate(std::string_view text) {
    // YYYY-MM-DD, then optionally T (or a space) HH:MM and :SS.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
    if (text[4] != '-' || text[7] != '-') return std::nullopt;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ParseUnsigned(text.substr(0, 4), year) || !ParseUnsigned(text.substr(5, 2), month) ||
        !ParseUnsigned(text.substr(8, 2), day)) {
        return std::nullopt;
    }
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':') return std::nullopt;
        if (!ParseUnsigned(text.substr(11, 2), hour) ||
            !ParseUnsigned(text.substr(14, 2), minute)) {
            return std::nullopt;
        }
        if (text.size() == 19 && (text[16] != ':' || !ParseUnsigned(text.substr(17, 2), second))) {
            return std::nullopt;
        }
    }
    if (year < 1980 || year > 1980 + 255 || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return device::LoggerTime{
        static_cast<std::uint8_t>(year - 1980), static_cast<std::uint8_t>(month),
        static_cast<std::uint8_t>(day),         static_cast<std::uint8_t>(hour),
        static_cast<std::uint8_t>(minute),      static_cast<std::uint8_t>(second)};
}

Error Store::TrailFrom(std::int64_t, std::size_t, std::vector<AuditEntry>&) { return {}; }

ListResult Store::Latest() {
    ListResult all = List({});
    if (!all.error.ok()) return all;
    // Newest start first: the first of each serial is its newest trip.
    std::map<std::uint32_t, RecordSummary> newest;
    for (RecordSummary& s : all.records) newest.try_emplace(s.serial, std::move(s));
    ListResult result;
    result.records.reserve(newest.size());
    for (auto& [serial, s] : newest) result.records.push_back(std::move(s));
    return result;
}

}  // namespace archive
