// The history export behind the page's Excel button: download into the page's record, then
// the workbook.
#pragma once

#include <functional>

#include "device/contract.h"
#include "info/device_record.h"

namespace history {

// Runs the whole export with its message boxes. refreshControls is called once the logger is
// closed and before the workbook is built, so the page shows what was just read.
void ExportHistory(info::DeviceRecord& record, const device::DeviceApi& api,
                   const std::function<void()>& refreshControls);

}  // namespace history
