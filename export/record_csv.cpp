#include "export/record_csv.h"

#include <vector>

#include "export/summary_texts.h"

namespace history {

std::int32_t CelsiusHundredths(std::int16_t fahrenheitTenths) {
    // Exact integer arithmetic: 9 is odd, so there is no tie.
    const std::int32_t scaled = (fahrenheitTenths - 320) * 50;
    return (scaled + (scaled < 0 ? -4 : 4)) / 9;
}

void AppendCelsius(std::string& out, std::int16_t tenths, bool fahrenheit) {
    if (!fahrenheit) {
        AppendTenths(out, tenths);
        return;
    }
    const std::int32_t hundredths = CelsiusHundredths(tenths);
    const std::int32_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    if (hundredths < 0) out += '-';
    AppendDecimal(out, magnitude / 100);
    out += '.';
    out += static_cast<char>('0' + magnitude / 10 % 10);
    out += static_cast<char>('0' + magnitude % 10);
}

std::string RecordCsv(const device::DownloadedRecord& record, std::string_view zoneOffset) {
    const bool humidity = record.hasHumidity();
    const bool fahrenheit = record.settings && record.settings->unit != 0;
    const std::vector<device::LoggerTime> times = record.SampleTimes();
    std::string csv =
        humidity ? "no,time,temperature_c,humidity_rh\r\n" : "no,time,temperature_c\r\n";
    csv.reserve(csv.size() + times.size() * 40);
    for (std::size_t i = 0; i < times.size(); ++i) {
        AppendDecimal(csv, static_cast<long>(i + 1));
        csv += ',';
        if (device::IsCalendarTime(times[i])) {
            device::AppendIsoTime(csv, times[i]);
            csv += zoneOffset;
        }
        csv += ',';
        AppendCelsius(csv, record.Temperature(i), fahrenheit);
        if (humidity) {
            csv += ',';
            AppendTenths(csv, record.Humidity(i));
        }
        csv += "\r\n";
    }
    return csv;
}

}  // namespace history
