// Reading the connected logger into the device information page's record: the page's own
// read (with its message boxes) and the timer's silent refresh share these steps.
#pragma once

#include <functional>

#include "device/contract.h"
#include "device/settings_block.h"
#include "info/device_record.h"
#include "ops/messages.h"

namespace info {

enum class ReadMode {
    Interactive,  // every outcome in a message box; the handle is closed after the box
    Silent,       // the timer's refresh: no box ever, Disposable named "Single Use ..."
};

using ReadStatus = ops::ReadStatus;

// The message the page shows for a status ("OK!" for Ok), from the operations' table.
inline const char* ReadStatusMessage(ReadStatus status) {
    return ops::MessageOf(status).data();  // the table's texts are literals
}

struct ReadHooks {
    // Called while decoding, once the language is known, so the page relabels itself.
    std::function<void(device::Language)> applyPageLabels;
    // Moves the record into the page's controls (after the logger is closed, before "OK!").
    std::function<void()> transferToControls;
    // Told the settings bytes as read; true when the record already holds what they decode to,
    // which skips the magic check, the decode and its labels. Unset: every read decodes.
    std::function<bool(const device::SettingsBytes&)> alreadyDecoded;
};

// Open, read the settings block, check the magic bytes, decode into the record (labels at
// the language step), read the 40 note bytes, close, convert the note, transfer. The first
// failing step ends the read: the record keeps what was decoded up to there, and nothing
// is transferred. Interactive mode shows the outcome while the logger is still open (a
// failure) or after it is closed ("OK!"); the handle is closed on every path. The record
// and the hooks are not touched after a box, so a refresh run from the box's message loop
// may use the same record. RefreshFromDevice is ReadLogger(..., Silent, ...) == Ok.
ReadStatus ReadLogger(DeviceRecord& record, const device::DeviceApi& api, ReadMode mode,
                      const ReadHooks& hooks);

}  // namespace info
