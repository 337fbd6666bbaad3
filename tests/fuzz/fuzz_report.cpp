// SPDX-License-Identifier: GPL-3.0-or-later
// The report: every consistent record that bytes can make, analysed and laid out as the report's
// model in both languages, each sample's row included.
#include <cstddef>
#include <cstdint>

#include "analysis/record_analysis.h"
#include "tests/fuzz/fuzz_input.h"
#include "viewer/report_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const archive::ArchivedRecord archived = RecordFromBytes({data, size});
    if (!archive::CheckRecord(archived).empty()) return 0;
    const device::DownloadedRecord record = archive::ToDownloaded(archived);
    const analysis::RecordAnalysis analysis = analysis::Analyse(record);
    for (const device::Language language : {device::Language::Chinese, device::Language::English}) {
        (void)viewer::MakeReportModel(record, analysis, language);
    }
    (void)viewer::ReportFileName("/reports/", record);
    return 0;
}
