// The in-process spreadsheet application, reached only through the dispatch interface and
// registered under "Excel.Application". Its object model is what the workbook export uses:
//
//   Application  Visible (get, put VT_I4), Workbooks (get), ActiveSheet (get), Quit (method)
//   Workbooks    Add (get or method): a new workbook of one sheet, which becomes active
//   Workbook     ActiveSheet (get), SaveAs (method, VT_BSTR file name)
//   Worksheet    Range (get, VT_BSTR address such as "A1:D15"), SaveAs (method, VT_BSTR)
//   Range        Value (put, a two-dimensional VT_ARRAY | VT_VARIANT of the range's shape,
//                elements VT_BSTR or VT_EMPTY; an empty text empties the cell)
//
// SaveAs always writes a .xls workbook (BIFF8 in a compound file), whatever the
// name's extension, and replaces a file of that name only once the new one is complete.
//
// Failures come back as HRESULTs: DISP_E_UNKNOWNNAME for a name the object lacks;
// DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_NONAMEDARGS, DISP_E_PARAMNOTFOUND for
// a call of the wrong kind or count; DISP_E_TYPEMISMATCH for an argument or element of the
// wrong type; E_INVALIDARG for a bad address or file name; DISP_E_BADINDEX when the array's
// shape differs from the range's; DISP_E_OVERFLOW for a text over 32767 characters;
// STG_E_* when the file cannot be saved (STG_E_ACCESSDENIED also for a read-only file at the
// name, STG_E_MEDIUMFULL for a full disk, STG_E_DOCFILETOOLARGE past a file-size limit);
// RPC_E_DISCONNECTED after Quit. The file name is a path in the sense of
// platform::PathToUtf16: its bytes arrive unchanged.
#pragma once

#include "platform/automation.h"

namespace spreadsheet {

inline constexpr char16_t kProgId[] = u"Excel.Application";

// Registers the application with the Automation registry. Call once at program start;
// calling again is harmless.
platform::HRESULT RegisterSpreadsheetApplication();

// The HRESULT a save fails with for an errno value.
platform::HRESULT SaveErrorToHresult(int error);

}  // namespace spreadsheet
