// The export's Automation calls, written out plainly for the writer's benchmarks (the workbook
// builder's own calls go through its gate, which ends the process on a failure): one call
// with an optional argument, the value array of the largest sheet, and the sequence from
// "Workbooks" to "SaveAs" and "Quit".
#pragma once

#include <string>
#include <string_view>

#include "export_sheet.h"
#include "platform/automation.h"

namespace bench {

// Invoke with one optional argument; a put passes its named argument.
inline platform::HRESULT Call(platform::IDispatch* object, platform::WORD kind,
                              const char16_t* name, platform::VARIANT* arg,
                              platform::VARIANT* result) {
    using namespace platform;
    DISPID id;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{arg, nullptr, arg != nullptr ? 1u : 0u, 0};
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    return object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, kind, &params, result, nullptr,
                          nullptr);
}

inline platform::VARIANT Bstr(std::u16string_view text) {
    platform::VARIANT v;
    platform::VariantInit(&v);
    v.vt = platform::VT_BSTR;
    v.bstrVal = platform::SysAllocString(text);
    return v;
}

// The largest sheet's texts in a rows × 4 array of BSTRs, lower bounds 1, as the export fills it.
inline platform::VARIANT ExportValueArray() {
    using namespace platform;
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(ExportRows(kMaxSamples)), 1}, {4, 1}};
    VARIANT values;
    VariantInit(&values);
    values.vt = VT_ARRAY | VT_VARIANT;
    values.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ForEachExportCell(kMaxSamples, [&](int row, int column, std::u16string_view text) {
        VARIANT cell = Bstr(text);
        const LONG index[2] = {row, column};
        SafeArrayPutElement(values.parray, index, &cell);
        VariantClear(&cell);
    });
    return values;
}

// Adds a workbook, puts values into the active sheet's range at address, saves it as file and
// quits the application; the first failing call's code, or S_OK. The arguments stay the
// caller's.
inline platform::HRESULT SaveThroughDispatch(platform::IDispatch* app, platform::VARIANT* address,
                                             platform::VARIANT* values, platform::VARIANT* file) {
    using namespace platform;
    VARIANT books, book, sheet, range;
    for (VARIANT* v : {&books, &book, &sheet, &range}) VariantInit(v);
    HRESULT hr = Call(app, DISPATCH_PROPERTYGET, u"Workbooks", nullptr, &books);
    if (SUCCEEDED(hr)) hr = Call(books.pdispVal, DISPATCH_PROPERTYGET, u"Add", nullptr, &book);
    if (SUCCEEDED(hr)) hr = Call(app, DISPATCH_PROPERTYGET, u"ActiveSheet", nullptr, &sheet);
    if (SUCCEEDED(hr)) hr = Call(sheet.pdispVal, DISPATCH_PROPERTYGET, u"Range", address, &range);
    if (SUCCEEDED(hr)) hr = Call(range.pdispVal, DISPATCH_PROPERTYPUT, u"Value", values, nullptr);
    if (SUCCEEDED(hr)) hr = Call(sheet.pdispVal, DISPATCH_METHOD, u"SaveAs", file, nullptr);
    Call(app, DISPATCH_METHOD, u"Quit", nullptr, nullptr);
    for (VARIANT* v : {&range, &sheet, &book, &books}) VariantClear(v);
    return hr;
}

}  // namespace bench
