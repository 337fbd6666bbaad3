// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of `vistrel-cli watch` that need no logger: where a trip's files go (the path
// template), which loggers are new on the bus since the last poll, and how a line is marked for
// the journal. Plain functions over values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "device/history_layout.h"
#include "device/settings_block.h"

namespace station {

// The values a path template may name: {serial}, {start}, {stop}, {type}, {verdict}, {ext}.
// {start} and {stop} take a format after a colon ({start:%Y-%m-%d_%H%M}) of %Y %m %d %H %M %S
// and %%; without one they read 2023-05-07_083000. {{ and }} stand for the braces themselves.
struct TripFields {
    std::string serial;
    device::LoggerTime start;
    device::LoggerTime stop;
    std::string type;     // D, TI, T or TH, as loggersim names the types
    std::string verdict;  // pass or alarm
    std::string ext;      // pdf, csv, xls, json
};

// The template's first error ("unknown field {name}", "unclosed {" ...), or nullopt when sound.
std::optional<std::string> CheckTemplate(std::string_view pathTemplate);

// The path the template gives for the fields (a checked template; an unknown part stays as
// written). A value never adds a folder: '/' in it becomes '_', and a value of "." or ".." is
// "_". A leading "~/" is home + "/".
std::string ExpandTemplate(std::string_view pathTemplate, const TripFields& fields,
                           std::string_view home);

// A TEMPLATE that names no {ext} is a folder: the files go there as the default names them.
// Returns the whole path template (folder with a trailing '/' or not).
std::string PathTemplateOf(std::string_view templateOrFolder);

// The part of the default template below the output folder.
inline constexpr std::string_view kDefaultFileTemplate = "{serial}/{start:%Y-%m-%d_%H%M}.{ext}";

// D, TI, T or TH.
std::string_view TypeField(device::DeviceType type);

// A logger on the bus as one poll saw it: its index then, its serial, and its record's start
// time and sample count (no record: hasRecord false). Two sightings of the same serial and start
// are the same trip, however many samples a logger still recording has added.
struct Sighting {
    std::int32_t index = 0;
    std::string serial;  // "#<index>" when the logger could not be read
    device::SerialDigits serialDigits{};
    std::string failure;  // why it could not be read, or empty
    bool hasRecord = false;
    device::LoggerTime start;
    std::int32_t samples = 0;

    auto Trip() const {
        const std::uint64_t startKey =
            (std::uint64_t{start.year} << 40) | (std::uint64_t{start.month} << 32) |
            (std::uint64_t{start.day} << 24) | (std::uint64_t{start.hour} << 16) |
            (std::uint64_t{start.minute} << 8) | std::uint64_t{start.second};
        return std::make_tuple(serial, hasRecord, startKey);
    }
};

// The trips seen on the bus, poll by poll: a trip is new when the last poll did not see it, and
// a trip that went away (unplugged) is forgotten, so that it is new again when it comes back.
class BusWatch {
  public:
    struct Change {
        std::vector<Sighting> fresh;  // not seen by the last poll, in index order
        std::vector<Sighting> gone;   // seen by the last poll, not by this one
    };
    // Every trip of this poll counts as seen from now on.
    Change Poll(const std::vector<Sighting>& present);
    // Counts a trip as seen (a logger's record after the station handled it).
    void MarkSeen(const Sighting& sighting);
    // Forgets a trip, so that the next poll that sees it reports it as new.
    void Forget(const Sighting& sighting);

  private:
    using Trip = decltype(std::declval<Sighting>().Trip());
    std::map<Trip, Sighting> m_seen;
};

// Journal priorities (syslog levels) for lines read by the journal.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// The line with its priority as the journal reads it from a service's standard output ("<3>"
// before it) when journal is true; the line itself otherwise.
std::string JournalLine(std::string_view line, Priority priority, bool journal);

// Whether a JOURNAL_STREAM value ("DEVICE:INODE") names the file of the given device and inode,
// i.e. standard output is the journal's stream.
bool IsJournalStream(std::string_view journalStream, std::uint64_t device, std::uint64_t inode);

}  // namespace station
