// The spreadsheet application behind "Excel.Application", as the program registers it at
// start. Tests that replace it with a recording server register it again before they export.
#pragma once

#include "spreadsheet/application.h"

namespace testing_support {

inline void RegisterSpreadsheet() { spreadsheet::RegisterSpreadsheetApplication(); }

}  // namespace testing_support
