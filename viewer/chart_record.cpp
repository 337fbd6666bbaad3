// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/chart_record.h"

#include "analysis/profile_file.h"

namespace viewer {

std::shared_ptr<const ChartRecord> MakeChartRecord(
    std::shared_ptr<const device::DownloadedRecord> record,
    std::shared_ptr<const analysis::AlarmProfile> profile) {
    auto r = std::make_shared<ChartRecord>();
    r->profile = profile ? std::move(profile)
                         : std::make_shared<const analysis::AlarmProfile>(
                               analysis::DefaultProfile(analysis::ProfileFolders()));
    if (!record) return r;
    r->verdict = analysis::Judge(*r->profile, *record);
    r->record = record;
    r->analysis = std::make_shared<const analysis::RecordAnalysis>(analysis::Analyse(*record));
    r->temperature = analysis::TemperatureTenths(*record);
    if (record->hasHumidity()) r->humidity = analysis::HumidityTenths(*record);
    return r;
}

double TimeStep(const ChartRecord& record) {
    const std::uint32_t interval = record.analysis ? record.analysis->intervalSeconds : 0;
    return interval > 0 ? static_cast<double>(interval) : 1.0;
}

}  // namespace viewer
