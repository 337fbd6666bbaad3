// The Set command: checks the operator's entries against the connected logger's type, then
// writes and verifies the settings block, the directory sector names and the note.
#pragma once

#include <cstdint>
#include <string>

#include "device/contract.h"
#include "device/settings_block.h"
#include "ops/messages.h"

namespace config {

struct SetInputs {
    device::SettingsEntries entries;  // after the read-back of the main dialog and the pages
    std::u16string note;
};

// Shown instead of any step when the device library or one of its entry points is missing.
inline constexpr const char* kNoLibraryMessage = ops::kSetNoLibraryText.data();

// Where a run ended; every value but Ok has shown its own message (ops/messages.h).
using SetStatus = ops::SetStatus;

// Runs every step after the read-back on the logger at index (0: the first one present, the
// one the window sets); shows exactly one message box with the outcome. Once the logger is
// open, its handle is closed after a failure's box, and before "OK!".
SetStatus RunSet(const device::DeviceApi& api, const SetInputs& inputs, std::int32_t index = 0);

}  // namespace config
