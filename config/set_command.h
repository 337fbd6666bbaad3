// The Set command: checks the operator's entries against the connected logger's type, then
// writes and verifies the settings block, the directory sector names and the note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/contract.h"
#include "device/settings_block.h"
#include "ops/messages.h"

namespace config {

// The fields a run leaves as the logger holds them: each one kept is sent as the settings block
// read just before the write has it (byte for byte), a kept clock as it was read, advanced by
// the time since the read, and a kept note leaves the note area unwritten. The window's Set
// keeps none; the command line keeps what it was not told.
struct KeptFields {
    bool unit = false;
    bool tempHigh = false;
    bool tempLow = false;
    bool humHigh = false;
    bool humLow = false;
    bool interval = false;
    bool delay = false;
    bool clock = false;
    bool note = false;

    bool Any() const {
        return unit || tempHigh || tempLow || humHigh || humLow || interval || delay || clock ||
               note;
    }
};

struct SetInputs {
    device::SettingsEntries entries;  // after the read-back of the main dialog and the pages
    std::u16string note;
    KeptFields kept;
};

// What a run wrote: the settings block sent (byte 29 the time zone) and the note area's note
// bytes, absent when the note was kept; on success both were read back equal. For the audit
// trail also what the logger held before, and whether anything was sent at all (a run refused
// or failed before the first write left the logger as it was).
struct SetWritten {
    device::SettingsBytes settings{};
    std::optional<std::vector<std::uint8_t>> note;
    std::optional<device::SettingsBytes> before;  // the block read just before the write
    std::optional<std::vector<std::uint8_t>> noteBefore;
    bool sent = false;
};

// Shown instead of any step when the device library or one of its entry points is missing.
inline constexpr const char* kNoLibraryMessage = ops::kSetNoLibraryText.data();

// Where a run ended; every value but Ok has shown its own message (ops/messages.h).
using SetStatus = ops::SetStatus;

// Runs every step after the read-back on the logger at index (0: the first one present, the
// one the window sets); shows exactly one message box with the outcome. Once the logger is
// open, its handle is closed after a failure's box, and before "OK!".
// written, when given, receives what the run sent (see SetWritten). A kept field the logger holds
// no sound value for (a clock that is no date, limits kept across a change of unit) is refused like
// an entry (SetStatus::Refused) before anything is written.
SetStatus RunSet(const device::DeviceApi& api, const SetInputs& inputs, std::int32_t index = 0,
                 SetWritten* written = nullptr);

}  // namespace config
