// The export's largest sheet (32767 samples + 15 rows, 4 columns of text) written through
// the dispatch interface as the workbook builder does it, and by the writer alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dispatch_calls.h"
#include "export_sheet.h"
#include "platform/automation.h"
#include "platform/code_page.h"
#include "spreadsheet/application.h"
#include "spreadsheet/biff8_writer.h"

namespace {

using namespace platform;
using bench::Bstr;

std::string TempDir() {
    char pattern[] = "/tmp/xls-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

// Filling the value array: the builder's own part, before any call.
void BM_FillValueArray(benchmark::State& state) {
    for (auto _ : state) {
        VARIANT values = bench::ExportValueArray();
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
    VARIANT values = bench::ExportValueArray();
    const std::string dir = TempDir();
    const std::string path = dir + "/20230001.xls";
    VARIANT address =
        Bstr(Utf8ToUtf16("A1:D" + std::to_string(bench::ExportRows(bench::kMaxSamples))));
    VARIANT file = Bstr(Utf8ToUtf16(path));
    for (auto _ : state) {
        void* created = nullptr;
        CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &created);
        auto* app = static_cast<IDispatch*>(created);
        const HRESULT hr = bench::SaveThroughDispatch(app, &address, &values, &file);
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
