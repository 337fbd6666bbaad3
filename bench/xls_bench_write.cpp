// Writes the export's largest sheet to OUT.xls once, for timing the whole process against
// other writers (bench/xls_compare.sh).
//
//   xls_bench_write OUT.xls              the writer itself, cell by cell as the sheet is laid out
//   xls_bench_write OUT.xls --dispatch   the export's way: a value array of BSTRs put into the
//                                        spreadsheet application's range, then SaveAs
#include <cstdio>
#include <cstring>
#include <string>

#include "dispatch_calls.h"
#include "export_sheet.h"
#include "platform/automation.h"
#include "platform/code_page.h"
#include "spreadsheet/application.h"
#include "spreadsheet/biff8_writer.h"

namespace {

using namespace platform;

int WriteDirect(const std::string& path) {
    xls::Workbook book;
    // Room for every cell and, at most, as many strings of 20 bytes; only what is used is
    // ever touched.
    const std::size_t cells = static_cast<std::size_t>(bench::ExportRows(bench::kMaxSamples)) * 4;
    book.Reserve(cells, cells, cells * 20);
    bench::ForEachExportCell(bench::kMaxSamples,
                             [&](int row, int column, std::u16string_view text) {
                                 book.SetText(static_cast<std::uint32_t>(row - 1),
                                              static_cast<std::uint32_t>(column - 1), text);
                             });
    const int error = xls::SaveXls(book, path);
    if (error != 0)
        std::fprintf(stderr, "saving %s failed: %s\n", path.c_str(), std::strerror(error));
    return error == 0 ? 0 : 1;
}

int WriteThroughDispatch(const std::string& path) {
    CoInitialize(nullptr);
    spreadsheet::RegisterSpreadsheetApplication();
    CLSID clsid;
    void* created = nullptr;
    if (FAILED(CLSIDFromProgID(spreadsheet::kProgId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &created))) {
        std::fprintf(stderr, "cannot start the spreadsheet application\n");
        return 1;
    }
    auto* app = static_cast<IDispatch*>(created);

    // The value array as the export fills it.
    const int rows = bench::ExportRows(bench::kMaxSamples);
    VARIANT values = bench::ExportValueArray();
    VARIANT address = bench::Bstr(Utf8ToUtf16("A1:D" + std::to_string(rows)));
    VARIANT file = bench::Bstr(Utf8ToUtf16(path));
    const HRESULT hr = bench::SaveThroughDispatch(app, &address, &values, &file);
    for (VARIANT* v : {&values, &address, &file}) VariantClear(v);
    app->Release();
    CoUninitialize();
    if (FAILED(hr)) {
        std::fprintf(stderr, "the export's calls failed with 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--dispatch") != 0)) {
        std::fprintf(stderr, "usage: %s OUT.xls [--dispatch]\n", argv[0]);
        return 2;
    }
    return argc == 3 ? WriteThroughDispatch(argv[1]) : WriteDirect(argv[1]);
}
