// Reading the connected logger into the device information page's record: the page's own
// read (with its message boxes) and the timer's silent refresh share these steps.
#pragma once

#include <functional>

#include "device/contract.h"
#include "device/settings_block.h"
#include "info/device_record.h"

namespace info {

enum class ReadMode {
    Interactive,  // every outcome in a message box; the handle is closed after the box
    Silent,       // the timer's refresh: no box ever, Disposable named "Single Use ..."
};

enum class ReadStatus { Ok, OpenFailed, SettingsReadFailed, NoMagic, NoteReadFailed };

struct ReadHooks {
    // Called while decoding, once the language is known, so the page relabels itself.
    std::function<void(device::Language)> applyPageLabels;
    // Moves the record into the page's controls (after the logger is closed).
    std::function<void()> transferToControls;
};

ReadStatus ReadLogger(DeviceRecord& record, const device::DeviceApi& api, ReadMode mode,
                      const ReadHooks& hooks);

}  // namespace info
