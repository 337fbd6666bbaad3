#include "export/record_csv.h"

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

namespace {

// The rows after the header line into out; with write given, handed to it whenever out holds
// a piece's worth and at the end, out emptied each time. 0, or write's first non-zero return.
int CsvRows(const device::DownloadedRecord& record, std::string_view zoneOffset, std::string& out,
            const std::function<int(std::string_view)>* write) {
    constexpr std::size_t kPieceBytes = 64 * 1024;
    const bool humidity = record.hasHumidity();
    const bool fahrenheit = record.settings && record.settings->unit != 0;
    const std::size_t count = record.sampleCount();
    device::IsoTimeSteps times(record.header ? record.header->startTime : device::LoggerTime{},
                               record.settings ? record.settings->intervalSeconds : 0);
    for (std::size_t i = 0; i < count; ++i, times.Next()) {
        AppendDecimal(out, static_cast<long>(i + 1));
        out += ',';
        if (const std::string_view time = times.Text(); !time.empty()) {
            out += time;
            out += zoneOffset;
        }
        out += ',';
        AppendCelsius(out, record.Temperature(i), fahrenheit);
        if (humidity) {
            out += ',';
            AppendTenths(out, record.Humidity(i));
        }
        out += "\r\n";
        if (write != nullptr && out.size() >= kPieceBytes) {
            if (const int error = (*write)(out)) return error;
            out.clear();
        }
    }
    return write != nullptr && !out.empty() ? (*write)(out) : 0;
}

std::string_view CsvHeaderLine(const device::DownloadedRecord& record) {
    return record.hasHumidity() ? "no,time,temperature_c,humidity_rh\r\n"
                                : "no,time,temperature_c\r\n";
}

}  // namespace

std::string RecordCsv(const device::DownloadedRecord& record, std::string_view zoneOffset) {
    std::string csv(CsvHeaderLine(record));
    csv.reserve(csv.size() + record.sampleCount() * (40 + zoneOffset.size()));
    (void)CsvRows(record, zoneOffset, csv, nullptr);
    return csv;
}

int WriteRecordCsv(const device::DownloadedRecord& record, std::string_view zoneOffset,
                   const std::function<int(std::string_view)>& write) {
    std::string piece(CsvHeaderLine(record));
    // Room for a piece and the row that fills it, made once.
    piece.reserve(64 * 1024 + 128 + zoneOffset.size());
    return CsvRows(record, zoneOffset, piece, &write);
}

}  // namespace history
