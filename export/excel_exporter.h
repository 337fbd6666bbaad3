// The workbook builder: starts the spreadsheet application through Automation, fills the
// active sheet with the page's summary and samples in one assignment of a value array, saves
// it as <serial>.xls in the program's directory (the documents folder for an installed
// program) and quits the application.
#pragma once

#include <cstdint>
#include <string>

#include "export/auto_wrap.h"
#include "info/device_record.h"
#include "platform/automation.h"

namespace history {

// The value array of the sheet: rows 1 to n + 15 by columns 1 to 4, every cell of the cell
// map a VT_BSTR element, the rest empty; nullptr when there is no memory for it. Advances
// page.m_timeCursor as the cell map does.
platform::SAFEARRAY* MakeValueArray(info::DeviceRecord& page, int sampleCount);

// Where the export saves the workbook of this serial: platform::OutputFolder() (beside the
// executable, or the user's documents folder under Vistrel/) + the serial's text + ".xls".
std::string DefaultWorkbookPath(const device::SerialDigits& serial);

// BuildWorkbook's result when the workbook could not be saved where it should go (checked
// before the spreadsheet application starts, or the save itself failed on the disk): one box
// has named the file and the reason.
inline constexpr int kWorkbookNotSaved = -3;

class ExcelExporter {
  public:
    // 0 when the workbook was saved; -1 without a page or when the spreadsheet application is
    // not registered; -2 when it cannot be started; kWorkbookNotSaved when it cannot be saved
    // there. Any other failing Automation call after the start ends the program inside
    // AutoWrap. Advances page->m_timeCursor past the last sample.
    int BuildWorkbook(info::DeviceRecord* page);
    // The same, saved under path (UTF-8, or any bytes of a file name) instead of the window's
    // name for the workbook.
    int BuildWorkbook(info::DeviceRecord* page, const std::string& path);

    // The Automation call gate (export/auto_wrap.h); uses nothing of the object. count
    // VARIANT arguments follow, by value.
    platform::HRESULT AutoWrap(int kind, platform::VARIANT* result, platform::IDispatch* object,
                               const char16_t* name, int count, ...);
};

}  // namespace history
