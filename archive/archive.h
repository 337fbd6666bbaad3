// The record archive: every downloaded record kept, found again by serial and date, and given
// back exactly as it was read. This header is the backend-neutral part: the archived record, its
// summary for lists, the store's operations, the schema version every backend keeps, and the
// conversions from and back to a download. No SQL dialect lives here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/download.h"
#include "device/history_layout.h"
#include "device/settings_block.h"

namespace archive {

// The schema every backend keeps, counted from 1. A backend stores the version it wrote in the
// database itself; it migrates an older database one step at a time, each step in one
// transaction, and refuses a newer one without touching it.
inline constexpr int kSchemaVersion = 5;

// What each schema version adds, in order; a backend holds its own statements for each step
// and checks that it has exactly kSchemaVersion of them.
struct SchemaStep {
    int version = 0;
    std::string_view change;
};
inline constexpr std::array<SchemaStep, kSchemaVersion> kSchemaSteps = {{
    {1,
     "records: one per trip (serial, header start time), the settings block, the header, the "
     "note, both series, derived columns for lists, download times, host, program version, "
     "content digest"},
    {2,
     "records: the verdict of the logger's own limits (filled in for the records already "
     "there), the name and verdict of the profile a download was judged by, an index by verdict"},
    {3,
     "audit: the hash-chained trail of events and its head; record_versions: the earlier "
     "contents of a trip that a download replaced"},
    {4,
     "audit on a server: each uploaded trail one chain of its own, keyed by its host and its "
     "first entry's hash, with the chain's head; a local archive changes nothing"},
    {5,
     "records and record_versions: the PC's UTC clock when the logger's clock was read, the "
     "logger's zone as the download knew it, and the drift between the two clocks"},
}};

// How an archive operation ended.
enum class Status {
    Ok,
    NotFound,       // Get: no record with that id
    NoRecord,       // Put: the download holds no record (marker not 0x55): not archived
    InvalidRecord,  // Put: the bytes do not make a consistent record (see CheckRecord)
    Unavailable,    // the archive folder or file cannot be made or opened
    NoArchive,      // a reader found no archive yet (its folder is there or not made yet)
    Locked,         // another program held the archive longer than the busy timeout
    Damaged,        // the file is not an archive, or the database reports corruption
    NewerVersion,   // written by a newer program version: refused, left as it is
    Failed,         // any other database error
};

// A short English text for the status ("the archive is damaged" …).
std::string_view StatusText(Status status);

// A status with the detail that explains it (path, database message).
struct Error {
    Status status = Status::Ok;
    std::string detail;

    bool ok() const { return status == Status::Ok; }
    // StatusText, then ": " and the detail when there is one.
    std::string Message() const;
};

// Times of download are Unix seconds (UTC).
using UnixSeconds = std::int64_t;

// The verdict of a named alarm profile, as it was given when the record was downloaded.
struct ProfileVerdict {
    std::string profile;  // the profile's name
    bool alarm = false;

    bool operator==(const ProfileVerdict&) const = default;
};

// What a list shows of a record; every field comes from the record's own bytes except the id,
// the download times and the profile's verdict.
struct RecordSummary {
    std::int64_t id = 0;  // given by the store, from 1
    // The settings block's serial digits as a number (device::SerialValue): the key a trip is
    // stored under, beside its start time. Only a serial of digits is told apart by it.
    std::uint32_t serial = 0;
    // The serial's bytes as the settings block holds them; none when the store lost the block.
    std::optional<device::SerialDigits> serialDigits;
    device::DeviceType type = device::DeviceType::Disposable;
    device::Language language = device::Language::English;
    device::LoggerTime startTime;  // from the header, the logger's own clock
    device::LoggerTime stopTime;
    std::uint32_t sampleCount = 0;
    // Runs of samples beyond the alarm limits, both series; none when not computed.
    std::optional<std::uint32_t> excursions;
    UnixSeconds firstDownloaded = 0;  // kept when the same trip is downloaded again
    UnixSeconds lastDownloaded = 0;
    // The verdict of the logger's own limits (the built-in default profile): an alarm when any
    // sample lies beyond them. None from an archive of an older schema, read as it is.
    std::optional<bool> alarm;
    // The profile a download of this trip was judged by, when one was named (export --profile):
    // kept until a download of more samples replaces the bytes without naming one.
    std::optional<ProfileVerdict> profileVerdict;
};

// The serial's text (device::SerialText); the stored number when the serial's bytes are lost.
std::string SerialTextOf(const RecordSummary& summary);

// The serial's bytes from a store's column: the eight bytes, or a whole settings block; none
// for anything else (a lost or damaged block).
std::optional<device::SerialDigits> SerialDigitsFrom(std::span<const std::uint8_t> bytes);

// Why a trip is refused whose key (serial number, start time) an archived trip of another
// logger already holds: serials of other bytes than digits can share a number.
std::string SameKeyText(std::int64_t heldId, const device::SerialDigits& held,
                        const device::SerialDigits& mine, const device::LoggerTime& start);

// A whole archived record: what the download read, byte for byte, and where it came from.
struct ArchivedRecord {
    RecordSummary summary;
    device::SettingsBytes settingsBytes{};
    device::HeaderBytes headerBytes{};
    std::vector<std::uint8_t> noteBytes;  // 40 bytes, or none for a disposable logger
    // Two little-endian bytes per sample, sampleCount * 2 of them; humidity only for a
    // temperature/humidity logger.
    std::vector<std::uint8_t> temperatureBytes;
    std::vector<std::uint8_t> humidityBytes;
    std::string host;            // the machine that downloaded it
    std::string programVersion;  // the program that downloaded it
    // The PC's clock and the logger's zone when the settings block was read (the drift follows
    // from them and the block's clock); none for a record archived before they were kept.
    std::optional<device::ClockReading> clockReading;
};

// Where and when a download happened, for the record made from it.
struct DownloadContext {
    UnixSeconds downloadedAt = 0;
    std::string host;
    std::string programVersion;
};

// Now, this machine's host name and this program's version.
DownloadContext CurrentContext();

// The record made from a completed download, its summary derived from the bytes (the id 0, both
// download times the context's). Status::NoRecord when the download holds no record (no settings
// block, no header, or a marker other than 0x55); Status::InvalidRecord when its parts disagree.
struct Conversion {
    Error error;
    ArchivedRecord record;
};
Conversion FromDownloaded(const device::DownloadedRecord& download, const DownloadContext& context);

// The verdict of the logger's own limits for a download (the built-in default profile, whatever
// a user's file of that name says, so that the stored verdict depends on the bytes alone).
bool LoggerLimitsAlarm(const device::DownloadedRecord& download);

// The verdict a store keeps for the bytes of record (its summary is not read): none when they
// do not make a consistent record.
std::optional<bool> StoredAlarmOf(const ArchivedRecord& record);

// The drift a store keeps beside the record's clock reading (analysis::CheckClock): the
// logger's clock less the PC's, in seconds; none when it is unknown.
std::optional<std::int64_t> StoredDrift(const ArchivedRecord& record);

// The download as if just read from the logger: the bytes, and the settings and header decoded
// from them.
device::DownloadedRecord ToDownloaded(const ArchivedRecord& record);

// Every problem that makes the bytes of a record inconsistent with each other or with its summary
// (lengths, magic bytes, marker, count, serial, start time, type); empty when it is sound. The
// store runs it on every Put and, for each stored record, on Check.
std::vector<std::string> CheckRecord(const ArchivedRecord& record);

// A digest of the record's content (blocks, note, series), stored beside it so that Check finds
// a record whose bytes changed after it was written. 64-bit FNV-1a over the parts, each preceded
// by its length.
std::uint64_t ContentDigest(const ArchivedRecord& record);

// Which records a list returns; each field narrows it when set. Dates compare against the
// header's start time, in the logger's clock.
struct ListFilter {
    std::optional<device::SerialDigits> serial;  // the serial's bytes, all eight
    std::optional<device::LoggerTime> since;     // start time at or after
    std::optional<device::LoggerTime> before;    // start time before
    // The stored verdict of the logger's own limits; only for a store that KeepsVerdicts().
    std::optional<bool> alarm;
    std::size_t limit = 0;  // 0: all
};

// The outcome of putting a record.
enum class PutOutcome {
    Added,    // a new trip
    Updated,  // the same trip again: its bytes replaced, the first download time kept
    Kept,     // the same trip with fewer samples than archived: the archived bytes kept
              // (only the last download time changes), so that no sample is lost
};

struct PutResult {
    Error error;
    std::int64_t id = 0;
    PutOutcome outcome = PutOutcome::Added;
};

struct ListResult {
    Error error;
    std::vector<RecordSummary> records;  // newest start time first, then newest id
};

struct GetResult {
    Error error;
    ArchivedRecord record;
};

// An integrity verdict: the database's own check, then every record's bytes against its summary
// and digest.
struct CheckResult {
    Error error;  // the check itself could not run
    std::size_t records = 0;
    std::vector<std::string> problems;  // empty: clean

    bool clean() const { return error.ok() && problems.empty(); }
};

struct AuditEntry;  // archive/audit.h

// One archive. A trip is one logger's serial and the start time in its header.
class Store {
  public:
    virtual ~Store() = default;

    // Adds the record, or updates the archived record of the same trip, in one transaction. The
    // record's summary id and firstDownloaded are ignored (the store keeps its own).
    virtual PutResult Put(const ArchivedRecord& record) = 0;
    virtual ListResult List(const ListFilter& filter) = 0;
    virtual GetResult Get(std::int64_t id) = 0;
    virtual CheckResult Check() = 0;
    // Whether the records' summaries carry their stored verdicts and List filters by them: false
    // for an archive of an older schema read as it is (judge the records instead).
    virtual bool KeepsVerdicts() const = 0;
    // The newest trip of every logger (newest start time, then newest id), serial ascending:
    // one row per serial. The backends find each serial's trip in the trip index; this one lists
    // everything and keeps the newest of each.
    virtual ListResult Latest();
    // The entries of the archive's audit trail from seq from on, at most limit of them (0: all),
    // oldest first: what an upload sends after them. A store that keeps no trail has none.
    virtual Error TrailFrom(std::int64_t from, std::size_t limit, std::vector<AuditEntry>& entries);
};

// The sortable form of a logger time: its six bytes, year first, as one number.
std::uint64_t TimeKey(const device::LoggerTime& t);
device::LoggerTime FromTimeKey(std::uint64_t key);

// ISO 8601 forms: a logger time as "2023-05-07T08:30:00" (the logger's clock, no zone; the year
// is 1980 + its byte); a download time as "2026-12-24T18:46:51Z".
std::string IsoLoggerTime(const device::LoggerTime& t);
std::string IsoUtc(UnixSeconds seconds);
// "2023-05-07" or "2023-05-07T08:30[:00]" as a logger time; none when malformed or out of the
// logger's years (1980-2235).
std::optional<device::LoggerTime> ParseIsoDate(std::string_view text);

}  // namespace archive
