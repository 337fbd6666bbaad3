// The Set command: checks the operator's entries against the connected logger's type, then
// writes and verifies the settings block, the directory sector names and the note.
#pragma once

#include <string>

#include "device/contract.h"
#include "device/settings_block.h"

namespace config {

struct SetInputs {
    device::SettingsEntries entries;  // after the read-back of the main dialog and the pages
    std::u16string note;
};

// Runs every step after the read-back; shows exactly one message box with the outcome.
void RunSet(const device::DeviceApi& api, const SetInputs& inputs);

}  // namespace config
