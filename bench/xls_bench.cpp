// The export's largest sheet (32767 samples + 15 rows, 4 columns of text) written through
// the dispatch interface as the workbook builder does it, and by the writer alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "export_sheet.h"
#include "platform/automation.h"
#include "platform/code_page.h"
#include "spreadsheet/application.h"
#include "spreadsheet/biff8_writer.h"

namespace {

using namespace platform;

HRESULT Call(IDispatch* object, WORD kind, const char16_t* name, VARIANT* arg, VARIANT* result) {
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

VARIANT Bstr(const std::u16string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT ValueArray() {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(bench::ExportRows(bench::kMaxSamples)), 1},
                                {4, 1}};
    VARIANT values;
    VariantInit(&values);
    values.vt = VT_ARRAY | VT_VARIANT;
    values.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    bench::ForEachExportCell(bench::kMaxSamples,
                             [&](int row, int column, std::u16string_view text) {
                                 VARIANT cell = Bstr(std::u16string(text));
                                 const LONG index[2] = {row, column};
                                 SafeArrayPutElement(values.parray, index, &cell);
                                 VariantClear(&cell);
                             });
    return values;
}

std::string TempDir() {
    char pattern[] = "/tmp/xls-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

// Filling the value array: the builder's own part, before any call.
void BM_FillValueArray(benchmark::State& state) {
    for (auto _ : state) {
        VARIANT values = ValueArray();
        VariantClear(&values);
    }
}
BENCHMARK(BM_FillValueArray)->Unit(benchmark::kMillisecond);

// Start the application, add a workbook, put the array into A1:D32782, save, quit.
void BM_ExportThroughDispatch(benchmark::State& state) {
    CoInitialize(nullptr);
    spreadsheet::RegisterSpreadsheetApplication();
    CLSID clsid;
    CLSIDFromProgID(spreadsheet::kProgId, &clsid);
    VARIANT values = ValueArray();
    const std::string dir = TempDir();
    const std::string path = dir + "/20230001.xls";
    VARIANT address =
        Bstr(Utf8ToUtf16("A1:D" + std::to_string(bench::ExportRows(bench::kMaxSamples))));
    VARIANT file = Bstr(Utf8ToUtf16(path));
    for (auto _ : state) {
        void* created = nullptr;
        CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &created);
        auto* app = static_cast<IDispatch*>(created);
        VARIANT books, book, sheet, range;
        for (VARIANT* v : {&books, &book, &sheet, &range}) VariantInit(v);
        HRESULT hr = Call(app, DISPATCH_PROPERTYGET, u"Workbooks", nullptr, &books);
        if (SUCCEEDED(hr)) hr = Call(books.pdispVal, DISPATCH_PROPERTYGET, u"Add", nullptr, &book);
        if (SUCCEEDED(hr)) hr = Call(app, DISPATCH_PROPERTYGET, u"ActiveSheet", nullptr, &sheet);
        if (SUCCEEDED(hr))
            hr = Call(sheet.pdispVal, DISPATCH_PROPERTYGET, u"Range", &address, &range);
        if (SUCCEEDED(hr))
            hr = Call(range.pdispVal, DISPATCH_PROPERTYPUT, u"Value", &values, nullptr);
        if (SUCCEEDED(hr)) hr = Call(sheet.pdispVal, DISPATCH_METHOD, u"SaveAs", &file, nullptr);
        Call(app, DISPATCH_METHOD, u"Quit", nullptr, nullptr);
        for (VARIANT* v : {&range, &sheet, &book, &books}) VariantClear(v);
        app->Release();
        if (FAILED(hr)) {
            state.SkipWithError("an Automation call failed");
            break;
        }
    }
    state.counters["rows"] = bench::ExportRows(bench::kMaxSamples);
    for (VARIANT* v : {&values, &address, &file}) VariantClear(v);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    CoUninitialize();
}
BENCHMARK(BM_ExportThroughDispatch)->Unit(benchmark::kMillisecond);

// The writer alone: the cells into a workbook, the file into memory.
void BM_WriteXlsInMemory(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        xls::Workbook book;
        book.Reserve(static_cast<std::size_t>(bench::kMaxSamples) * 4 + 64, 0, 0);
        bench::ForEachExportCell(bench::kMaxSamples,
                                 [&](int row, int column, std::u16string_view text) {
                                     book.SetText(static_cast<std::uint32_t>(row - 1),
                                                  static_cast<std::uint32_t>(column - 1), text);
                                 });
        const std::vector<std::uint8_t> file = xls::XlsBytes(book);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteXlsInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
