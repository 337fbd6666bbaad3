#include "archive/audit.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "archive/signature.h"
#include "platform/code_page.h"

namespace archive {
namespace {

void AddU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    }
}

void AddText(std::vector<std::uint8_t>& out, std::string_view text) {
    auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        n >>= 8;
    }
    out.insert(out.end(), text.begin(), text.end());
}

template <typename T>
std::string DecimalOrEmpty(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string();
}

std::optional<Sha256Digest> DigestFromHex(const nlohmann::json& details, const char* key) {
    const auto it = details.find(key);
    if (it == details.end() || !it->is_string()) return std::nullopt;
    const auto bytes = FromHex(it->get<std::string>());
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Sha256Digest d{};
    std::copy(bytes->begin(), bytes->end(), d.begin());
    return d;
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> bytes) {
    Sha256Stream state;
    state.Add(bytes);
    return state.Finish();
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

std::optional<std::string> FileSha256Hex(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    Sha256Stream state;
    std::vector<std::uint8_t> buffer(1 << 18);
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        state.Add(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return Hex(state.Finish());
}

namespace {

Sha256Digest PartsSha256(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Sha256Stream state;
    for (const auto p : parts) {
        std::uint8_t length[8];  // little-endian
        for (std::size_t i = 0; i < 8; ++i)
            length[i] = static_cast<std::uint8_t>(p.size() >> (8 * i));
        state.Add(length);
        state.Add(p);
    }
    return state.Finish();
}

}  // namespace

Sha256Digest RecordSha256(const ArchivedRecord& r) {
    return PartsSha256(
        {r.settingsBytes, r.headerBytes, r.noteBytes, r.temperatureBytes, r.humidityBytes});
}

Sha256Digest RecordSha256(const device::DownloadedRecord& d) {
    return PartsSha256(
        {d.settingsBytes, d.headerBytes, d.noteBytes, d.temperatureBytes, d.humidityBytes});
}

AuditEvent FileWrittenEvent(std::string_view format, const std::string& path,
                            const device::DownloadedRecord& record,
                            std::optional<std::int64_t> recordId, const Sha256Digest* recordSha256,
                            const WrittenFile* file) {
    AuditEvent event;
    event.kind = std::string(format == "pdf" ? audit_kind::kReport : audit_kind::kExported);
    if (record.settings) event.serial = device::SerialText(record.settings->serialDigits);
    event.recordId = recordId;
    std::error_code ec;
    std::string absolute = path;
    if (path != "-" && !path.empty() && path.front() != '/') {
        if (const auto made = std::filesystem::absolute(path, ec); !ec) absolute = made.string();
    }
    event.details = {
        {"format", format},
        {"path", absolute},
        {"record_sha256", Hex(recordSha256 != nullptr ? *recordSha256 : RecordSha256(record))}};
    // Only a regular file is read back: a FIFO or a device would block or yield other bytes.
    // A file this process wrote whole and nobody changed since is not read: its writer hashed it.
    std::optional<WrittenFile> remembered;
    if (file == nullptr && path != "-") {
        remembered = RememberedWrittenFile(path);
        if (remembered) file = &*remembered;
    }
    if (path != "-" && std::filesystem::is_regular_file(path, ec)) {
        if (file != nullptr) {
            event.details["sha256"] = Hex(file->sha256);
            event.details["size"] = file->size;
            return event;
        }
        if (const auto sha = FileSha256Hex(path)) event.details["sha256"] = *sha;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) event.details["size"] = size;
    } else {
        event.details["stream"] = true;
    }
    return event;
}

namespace {

nlohmann::json SettingsValues(std::span<const std::uint8_t> block, bool withTimeZone) {
    nlohmann::json values = nlohmann::json::object();
    const auto decoded = device::DecodeSettingsBlock(block);
    if (!decoded) return values;
    const auto tenths = [](std::int16_t v) { return v / 10.0; };
    values["unit"] = decoded->unit == 0   ? nlohmann::json("C")
                     : decoded->unit == 1 ? nlohmann::json("F")
                                          : nlohmann::json(decoded->unit);
    values["temp_high"] = tenths(decoded->tempHighTenths);
    values["temp_low"] = tenths(decoded->tempLowTenths);
    values["hum_high"] = tenths(decoded->humHighTenths);
    values["hum_low"] = tenths(decoded->humLowTenths);
    values["interval_s"] = decoded->intervalSeconds;
    values["start_delay_min"] = decoded->startDelayMinutes;
    values["clock"] = device::FormatIsoTime(decoded->clock);
    values["time_zone"] = withTimeZone ? nlohmann::json(block[device::settings_offset::kFlags])
                                       : nlohmann::json(nullptr);
    return values;
}

std::string NoteValue(const std::vector<std::uint8_t>& note) {
    return platform::Utf16ToUtf8(platform::AnsiToWide(note));
}

}  // namespace

AuditEvent ConfiguredEvent(const ConfigurationFacts& facts) {
    AuditEvent event;
    event.kind = std::string(audit_kind::kConfigured);
    const auto sent = device::DecodeSettingsBlock(facts.sent);
    if (sent) event.serial = device::SerialText(sent->serialDigits);
    const nlohmann::json after = SettingsValues(facts.sent, true);
    const nlohmann::json before =
        facts.before ? SettingsValues(*facts.before, false) : nlohmann::json::object();
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [name, value] : after.items()) {
        fields[name] = {{"old", before.contains(name) ? before[name] : nlohmann::json(nullptr)},
                        {"new", value}};
    }
    if (facts.noteSent) {
        fields["note"] = {{"old", facts.noteBefore ? nlohmann::json(NoteValue(*facts.noteBefore))
                                                   : nlohmann::json(nullptr)},
                          {"new", NoteValue(*facts.noteSent)}};
    }
    event.details = {{"fields", fields}, {"verified", facts.verified}, {"result", facts.result}};
    return event;
}

Actor CurrentActor() {
    Actor actor;
    const uid_t uid = ::geteuid();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        actor.user = found->pw_name;
    } else {
        actor.user = "uid " + std::to_string(uid);
    }
    const DownloadContext context = CurrentContext();
    actor.host = context.host;
    actor.programVersion = context.programVersion;
    return actor;
}

Sha256Digest AuditHash(const AuditEntry& e) {
    std::vector<std::uint8_t> bytes(e.previous.begin(), e.previous.end());
    AddU64(bytes, static_cast<std::uint64_t>(e.seq));
    AddU64(bytes, static_cast<std::uint64_t>(e.at));
    AddText(bytes, e.kind);
    AddText(bytes, e.serial.value_or(std::string()));
    AddText(bytes, DecimalOrEmpty(e.recordId));
    AddText(bytes, e.user);
    AddText(bytes, e.host);
    AddText(bytes, e.programVersion);
    AddText(bytes, e.details);
    AddText(bytes, e.comment);
    return Sha256(bytes);
}

AuditEntry MakeEntry(const AuditEvent& event, const Actor& actor, UnixSeconds at,
                     const AuditHead& head) {
    AuditEntry e;
    e.seq = head.seq + 1;
    e.at = at;
    e.kind = event.kind;
    e.serial = event.serial;
    e.recordId = event.recordId;
    e.user = actor.user;
    e.host = actor.host;
    e.programVersion = actor.programVersion;
    e.details = event.details.is_object() ? event.details.dump() : std::string("{}");
    e.comment = event.comment;
    e.previous = head.hash;
    e.hash = AuditHash(e);
    return e;
}

namespace {

void NoteBroken(AuditVerdict& v, std::int64_t seq, std::string problem) {
    if (!v.firstBroken || seq < *v.firstBroken) v.firstBroken = seq;
    v.problems.push_back(std::move(problem));
}

}  // namespace

AuditVerdict VerifyChain(std::span<const AuditEntry> entries, const AuditHead& from) {
    AuditVerdict v;
    v.entries = entries.size();
    const auto broken = [&v](std::int64_t seq, std::string problem) {
        NoteBroken(v, seq, std::move(problem));
    };
    // seq without gaps, each hash over its own content, each link to the one before.
    AuditHead last = from;
    for (const AuditEntry& e : entries) {
        const std::string name = "entry " + std::to_string(e.seq);
        if (e.seq != last.seq + 1) {
            if (e.seq > last.seq + 1) {
                broken(last.seq + 1,
                       "entry " + std::to_string(last.seq + 1) +
                           (e.seq == last.seq + 2
                                ? " is missing (deleted)"
                                : " to " + std::to_string(e.seq - 1) + " are missing (deleted)"));
            } else {
                broken(e.seq, name + " is out of order");
            }
        } else if (e.previous != last.hash) {
            broken(e.seq, name + " does not follow entry " + std::to_string(last.seq) +
                              " (an entry before it was changed, removed or moved)");
        }
        if (e.kind == audit_kind::kSigned) {
            const auto signature =
                SignatureFromJson(nlohmann::json::parse(e.details, nullptr, false));
            if (!signature || !SignatureValid(*signature)) {
                broken(e.seq, name + " holds no valid signature");
            }
        }
        if (AuditHash(e) != e.hash) {
            broken(e.seq, name + " (" + e.kind + ", " + IsoUtc(e.at) +
                              ") was changed after it was written");
        }
        last = {e.seq, e.hash};
    }
    return v;
}

AuditVerdict VerifyTrail(const std::vector<AuditEntry>& entries,
                         const std::optional<AuditHead>& head,
                         const std::vector<RecordFact>& records) {
    AuditVerdict v = VerifyChain(entries);
    const auto broken = [&v](std::int64_t seq, std::string problem) {
        NoteBroken(v, seq, std::move(problem));
    };
    const AuditHead last =
        entries.empty() ? AuditHead{} : AuditHead{entries.back().seq, entries.back().hash};
    // The head: a trail cut short ends before the entry its head names.
    if (!head) {
        if (!entries.empty()) broken(1, "the trail's head is missing");
    } else if (head->seq > last.seq) {
        broken(last.seq + 1, "the trail is truncated: it ends at entry " +
                                 std::to_string(last.seq) + " but " + std::to_string(head->seq) +
                                 " were written");
    } else if (head->seq != last.seq || head->hash != last.hash) {
        broken(head->seq, "the trail's head names entry " + std::to_string(head->seq) +
                              ", not its last entry " + std::to_string(last.seq));
    }
    // The records: each content as the trail recorded it. A record that differs names the entry
    // that recorded it as the first broken one only when the chain itself is sound.
    const bool chainSound = v.problems.empty();
    std::map<std::int64_t, std::pair<std::int64_t, Sha256Digest>> current;  // id: entry, digest
    std::map<std::pair<std::int64_t, int>, std::pair<std::int64_t, Sha256Digest>> earlier;
    for (const AuditEntry& e : entries) {
        if (e.kind != audit_kind::kArchived || !e.recordId) continue;
        const nlohmann::json details = nlohmann::json::parse(e.details, nullptr, false);
        if (!details.is_object()) continue;
        if (const auto d = DigestFromHex(details, "sha256")) current[*e.recordId] = {e.seq, *d};
        const auto version = details.find("version");
        if (version != details.end() && version->is_number_integer()) {
            if (const auto d = DigestFromHex(details, "previous_sha256")) {
                earlier[{*e.recordId, version->get<int>()}] = {e.seq, *d};
            }
        }
    }
    for (const RecordFact& r : records) {
        ++v.records;
        const std::string name =
            "record " + std::to_string(r.recordId) +
            (r.version == 0 ? std::string() : " version " + std::to_string(r.version));
        const auto* found = [&]() -> const std::pair<std::int64_t, Sha256Digest>* {
            if (r.version == 0) {
                const auto it = current.find(r.recordId);
                return it == current.end() ? nullptr : &it->second;
            }
            const auto it = earlier.find({r.recordId, r.version});
            return it == earlier.end() ? nullptr : &it->second;
        }();
        if (found == nullptr) {
            v.problems.push_back(name + " is in no entry of the trail");
        } else if (found->second != r.sha256) {
            std::string problem = name + "'s bytes differ from those entry " +
                                  std::to_string(found->first) + " recorded";
            if (chainSound) {
                broken(found->first, std::move(problem));
            } else {
                v.problems.push_back(std::move(problem));
            }
        }
    }
    return v;
}

nlohmann::ordered_json EntryJson(const AuditEntry& e) {
    using Json = nlohmann::ordered_json;
    Json details = Json::parse(e.details, nullptr, false);
    if (details.is_discarded()) details = e.details;
    Json j = {{"seq", e.seq}, {"time", IsoUtc(e.at)}, {"kind", e.kind}};
    j["serial"] = e.serial ? Json(*e.serial) : Json(nullptr);
    j["record"] = e.recordId ? Json(*e.recordId) : Json(nullptr);
    j["user"] = e.user;
    j["host"] = e.host;
    j["version"] = e.programVersion;
    j["details"] = std::move(details);
    j["comment"] = e.comment;
    j["previous"] = Hex(e.previous);
    j["hash"] = Hex(e.hash);
    return j;
}

}  // namespace archive
