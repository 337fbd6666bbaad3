// The audit trail: an append-only list of what was done to loggers and records (configured,
// archived, exported, report made, signed, checked), each entry with the UTC time, the OS user,
// the host, the program version and an optional comment. Each entry's hash covers its content
// and the previous entry's hash, so that an edit, a deletion or a reordering breaks the chain;
// the trail's head (its last entry and hash) is kept beside it, so that a truncated trail is
// found too, and every archived record's SHA-256 is in the entry that archived it, so that a
// change of a record's bytes is found as well. This header is pure: no SQL, no window.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/file_digest.h"

namespace archive {

// SHA-256 of bytes.
Sha256Digest Sha256(std::span<const std::uint8_t> bytes);
// Lower-case hex of bytes, and back (none unless exactly 2 hex digits a byte).
std::string Hex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text);
// The SHA-256 of a file's bytes as hex; none when it cannot be read.
std::optional<std::string> FileSha256Hex(const std::string& path);

// The record's content digest: SHA-256 over its settings block, header, note and both series,
// each preceded by its length as eight little-endian bytes. What the trail and signatures name.
Sha256Digest RecordSha256(const ArchivedRecord& record);
// The same digest of a download (the bytes as read, before they are archived).
Sha256Digest RecordSha256(const device::DownloadedRecord& download);

// What each kind of entry records (the kinds the trail knows).
namespace audit_kind {
inline constexpr std::string_view kConfigured = "configured";  // a logger's settings written
inline constexpr std::string_view kArchived = "archived";      // a download added, replaced, kept
inline constexpr std::string_view kExported = "exported";      // a file written from a record
inline constexpr std::string_view kReport = "report";          // a PDF report written
inline constexpr std::string_view kSigned = "signed";          // a record signed
inline constexpr std::string_view kProfile = "profile";        // an alarm profile changed
inline constexpr std::string_view kChecked = "checked";        // the archive or trail checked
}  // namespace audit_kind

// What a front end adds to the trail; the store fills in time, user, host, version and hashes.
struct AuditEvent {
    std::string kind;
    std::optional<std::string> serial;  // the logger's serial as device::SerialText writes it
    std::optional<std::int64_t> recordId;
    nlohmann::json details = nlohmann::json::object();
    std::string comment;
};

// The entry for a file written from a record: kind report for a PDF, exported otherwise; details
// the format, the path and, for a regular file, its SHA-256 and size (file when its writer
// took them as it wrote it whole, else what RememberedWrittenFile has of it, else read back), and
// the record's content digest (recordSha256 when the caller has it, else computed); the logger's
// serial, and the archive's id of the record when known.
AuditEvent FileWrittenEvent(std::string_view format, const std::string& path,
                            const device::DownloadedRecord& record,
                            std::optional<std::int64_t> recordId = std::nullopt,
                            const Sha256Digest* recordSha256 = nullptr,
                            const WrittenFile* file = nullptr);

// The entry for a configuration of a logger: each field's value before (from the settings block
// read just before the write; the time zone, which no logger reports, has none) and the value
// sent, the note before and after when the note was written, and the verification's result.
struct ConfigurationFacts {
    std::optional<device::SettingsBytes> before;          // none when the logger could not be read
    device::SettingsBytes sent{};                         // byte 29 the time zone
    std::optional<std::vector<std::uint8_t>> noteBefore;  // the note areas' notes, when written
    std::optional<std::vector<std::uint8_t>> noteSent;
    bool verified = false;  // written, read back and found equal
    std::string result;     // the message the run showed
};
AuditEvent ConfiguredEvent(const ConfigurationFacts& facts);

// Who acts, where, with what: the OS user (from the password database, else the uid), this
// machine's host name and this program's version.
struct Actor {
    std::string user;
    std::string host;
    std::string programVersion;
};
Actor CurrentActor();

// One stored entry. seq counts from 1 without gaps; previous is the hash of entry seq - 1
// (all zero for the first).
struct AuditEntry {
    std::int64_t seq = 0;
    UnixSeconds at = 0;
    std::string kind;
    std::optional<std::string> serial;
    std::optional<std::int64_t> recordId;
    std::string user;
    std::string host;
    std::string programVersion;
    std::string details;  // a JSON object, as stored
    std::string comment;
    Sha256Digest previous{};
    Sha256Digest hash{};
};

// The entry's hash: SHA-256 of previous (32 bytes), seq and at (eight little-endian bytes
// each, at as two's complement), then kind, serial, record id (decimal, empty when none), user,
// host, program version, details and comment, each as four little-endian length bytes and its
// UTF-8 bytes (the serial as its text).
Sha256Digest AuditHash(const AuditEntry& entry);

// The entry that follows head (seq and hash of the last entry; none for an empty trail).
struct AuditHead {
    std::int64_t seq = 0;
    Sha256Digest hash{};
};
AuditEntry MakeEntry(const AuditEvent& event, const Actor& actor, UnixSeconds at,
                     const AuditHead& head);

// A record's bytes as the archive holds them, for the check against the trail: the current
// content (version 0) or an earlier version (1, 2 ...).
struct RecordFact {
    std::int64_t recordId = 0;
    int version = 0;
    Sha256Digest sha256{};
};

struct AuditVerdict {
    std::size_t entries = 0;
    std::size_t records = 0;                  // record contents checked against the trail
    std::optional<std::int64_t> firstBroken;  // the first entry that fails, when one does
    std::vector<std::string> problems;        // empty: intact

    bool intact() const { return problems.empty(); }
};

// Checks that entries (in stored seq order) continue the chain whose last entry is from (none:
// seq 0 and an all-zero hash, the start of a trail): seq without gaps, each entry's link to the
// one before, its hash over its own content, and the signature a signed entry holds. The
// verdict counts the entries; the first broken one is named.
AuditVerdict VerifyChain(std::span<const AuditEntry> entries, const AuditHead& from = {});

// Checks the trail (entries in stored seq order), its head and the records against it: every
// entry's seq, hash and link to the one before; the head naming the last entry; each record's
// current bytes as the last archived entry naming it recorded them (details "sha256"), each
// earlier version as the entry that replaced it recorded them ("previous_sha256" beside its
// "version").
AuditVerdict VerifyTrail(const std::vector<AuditEntry>& entries,
                         const std::optional<AuditHead>& head,
                         const std::vector<RecordFact>& records);

// Which entries a list returns, oldest first.
struct AuditFilter {
    std::optional<std::string> serial = {};  // as device::SerialText writes it
    std::optional<UnixSeconds> since = {};   // at or after
    std::optional<std::int64_t> recordId = {};
    std::optional<std::string> kind = {};
    std::optional<std::int64_t> fromSeq = {};  // seq at or after
    std::size_t limit = 0;                     // 0: all
};

// The entry as JSON (seq, time as ISO 8601 UTC, kind, serial, record, user, host, version,
// details as an object, comment, previous and hash in hex).
nlohmann::ordered_json EntryJson(const AuditEntry& entry);

}  // namespace archive
