#include "export/excel_exporter.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <string_view>

#include "export/cell_map.h"
#include "export/workbook_target.h"
#include "ops/messages.h"
#include "platform/code_page.h"
#include "platform/locations.h"
#include "platform/message_box.h"

namespace history {
namespace {

using namespace platform;

VARIANT TextVariant(std::string_view text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(Utf8ToUtf16(text));
    return v;
}

// A file name as a VARIANT, its bytes kept whatever they are (platform::PathToUtf16).
VARIANT PathVariant(const std::string& path) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(PathToUtf16(path));
    return v;
}

// The dispatch pointer a GET left in its result; nullptr when it holds none, so that the next
// call through the gate reports it instead of calling through a stray pointer.
IDispatch* TakeDispatch(VARIANT& result) {
    IDispatch* object = result.vt == VT_DISPATCH ? result.pdispVal : nullptr;
    VariantInit(&result);
    return object;
}

void Release(IDispatch* object) {
    if (object != nullptr) object->Release();
}

// Stores the text as a BSTR straight into the element at (row, column) of a new array's elements
// (rows first index, both from 1), without a temporary VARIANT to copy. The element is still
// empty (the cell map stores each cell once) and is written without being read: a large array's
// element is then fetched from memory only once. A failure to store, or a cell outside the array,
// leaves the element empty.
void PutCellText(VARIANT* elements, ULONG rows, std::u16string_view text, int row, int column) {
    if (row < 1 || column < 1 || static_cast<ULONG>(row) > rows || column > kColumns) return;
    BSTR stored = SysAllocString(text);
    if (stored == nullptr) return;
    VARIANT& cell =
        elements[static_cast<std::size_t>(column - 1) * rows + static_cast<std::size_t>(row - 1)];
    cell.vt = VT_BSTR;
    cell.bstrVal = stored;
}

}  // namespace

std::string DefaultWorkbookPath(const device::SerialDigits& serial) {
    return WorkbookFileName(OutputFolder(), serial);
}

SAFEARRAY* MakeValueArray(info::DeviceRecord& page, int sampleCount) {
    SAFEARRAYBOUND bounds[2];
    bounds[0].cElements = static_cast<ULONG>(SheetRowCount(sampleCount));
    bounds[0].lLbound = 1;
    bounds[1].cElements = kColumns;
    bounds[1].lLbound = 1;
    SAFEARRAY* values = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (values == nullptr) return nullptr;
    void* data = nullptr;
    SafeArrayAccessData(values, &data);
    auto* elements = static_cast<VARIANT*>(data);
    const ULONG rows = bounds[0].cElements;
    ProduceCells(page, sampleCount,
                 [elements, rows](std::u16string_view text, int row, int column) {
                     PutCellText(elements, rows, text, row, column);
                 });
    SafeArrayUnaccessData(values);
    return values;
}

HRESULT ExcelExporter::AutoWrap(int kind, VARIANT* result, IDispatch* object, const char16_t* name,
                                int count, ...) {
    va_list arguments;
    va_start(arguments, count);
    const HRESULT hr = AutoWrapV(kind, result, object, name, count, arguments);
    va_end(arguments);
    return hr;
}

int ExcelExporter::BuildWorkbook(info::DeviceRecord* page) {
    if (page == nullptr) return BuildWorkbook(page, std::string());
    return BuildWorkbook(page, DefaultWorkbookPath(page->m_serialDigits));
}

int ExcelExporter::BuildWorkbook(info::DeviceRecord* page, const std::string& path) {
    if (page == nullptr) {
        ShowMessage("CConfig1对象不能为空！");
        return -1;
    }

    // A workbook that cannot be saved there is told now, before anything is started, and the
    // export ends with the window open.
    if (const int error = CheckWorkbookTarget(path)) {
        ShowMessage(CannotWriteMessage(path, error));
        return kWorkbookNotSaved;
    }

    // 1-3. Start the spreadsheet application.
    CoInitialize(nullptr);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(u"Excel.Application", &clsid))) {
        ShowMessage("CLSIDFromProgID() 函数调用失败！");
        CoUninitialize();
        return -1;
    }
    IDispatch* application = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&application))) ||
        application == nullptr) {
        ShowMessage("请检查是否已经安装EXCEL！");
        CoUninitialize();
        return -2;
    }

    // 4-6. Show it and add a workbook.
    VARIANT visible;
    VariantInit(&visible);
    visible.vt = VT_I4;
    visible.lVal = 1;
    AutoWrap(DISPATCH_PROPERTYPUT, nullptr, application, u"Visible", 1, visible);
    VARIANT result;
    VariantInit(&result);
    AutoWrap(DISPATCH_PROPERTYGET, &result, application, u"Workbooks", 0);
    IDispatch* workbooks = TakeDispatch(result);
    AutoWrap(DISPATCH_PROPERTYGET, &result, workbooks, u"Add", 0);
    IDispatch* workbook = TakeDispatch(result);

    // 7. The value array: n + 15 rows by 4 columns, both counted from 1.
    const int n = SampleRowCount(*page);
    VARIANT values;
    VariantInit(&values);
    values.vt = VT_ARRAY | VT_VARIANT;
    values.parray = MakeValueArray(*page, n);
    if (values.parray == nullptr) {
        // Without the array there is nothing to save; let the application go again.
        AutoWrap(DISPATCH_METHOD, nullptr, application, u"Quit", 0);
        Release(workbook);
        Release(workbooks);
        Release(application);
        CoUninitialize();
        ShowMessage(std::string(ops::kOutOfMemoryText));
        return -1;
    }

    // 8-10. The whole used range in one assignment.
    AutoWrap(DISPATCH_PROPERTYGET, &result, application, u"ActiveSheet", 0);
    IDispatch* sheet = TakeDispatch(result);
    VARIANT address = TextVariant(RangeAddress(n));
    AutoWrap(DISPATCH_PROPERTYGET, &result, sheet, u"Range", 1, address);
    VariantClear(&address);
    IDispatch* range = TakeDispatch(result);
    AutoWrap(DISPATCH_PROPERTYPUT, nullptr, range, u"Value", 1, values);

    // 11-12. Save (as <serial>.xls beside the program, for the window), and quit. A save that
    // the disk refuses (full, a file-size limit) comes back instead of ending the program.
    VARIANT fileName = PathVariant(path);
    const HRESULT saved = AutoWrapReturning(IsStorageFailure, DISPATCH_METHOD, nullptr, sheet,
                                            u"SaveAs", 1, fileName);
    VariantClear(&fileName);
    AutoWrap(DISPATCH_METHOD, nullptr, application, u"Quit", 0);

    // 13. Release in order, destroy the array, leave the apartment.
    Release(range);
    Release(sheet);
    Release(workbook);
    Release(workbooks);
    Release(application);
    VariantClear(&values);
    CoUninitialize();
    if (FAILED(saved)) {
        ShowMessage(CannotWriteMessage(path, StorageFailureErrno(saved)));
        return kWorkbookNotSaved;
    }
    return 0;
}

}  // namespace history
