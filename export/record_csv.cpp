#include "export/record_csv.h"

#include <algorithm>

#include "export/summary_texts.h"

namespace history {

std::int32_t CelsiusHundredths(std::int16_t fahrenheitTenths) {
    // Exact integer arithmetic: 9 is odd, so there is no tie.
    const std::int32_t scaled = (fahrenheitTenths - 320) * 50;
    return (scaled + (scaled < 0 ? -4 : 4)) / 9;
}

char* WriteCelsius(char* to, std::int16_t tenths, bool fahrenheit) {
    if (!fahrenheit) return WriteTenths(to, tenths);
    const std::int32_t hundredths = CelsiusHundredths(tenths);
    const auto magnitude = static_cast<std::uint32_t>(hundredths < 0 ? -hundredths : hundredths);
    if (hundredths < 0) *to++ = '-';
    to = WriteDecimal(to, magnitude / 100);
    *to++ = '.';
    *to++ = static_cast<char>('0' + magnitude / 10 % 10);
    *to++ = static_cast<char>('0' + magnitude % 10);
    return to;
}

void AppendCelsius(std::string& out, std::int16_t tenths, bool fahrenheit) {
    char text[kCelsiusTextMax];
    out.append(text, WriteCelsius(text, tenths, fahrenheit));
}

namespace {

// A row's number as text, counted up in place from 1.
class RowNumber {
  public:
    std::string_view Text() const { return {m_digits + sizeof m_digits - m_count, m_count}; }
    void Next() {
        std::size_t at = sizeof m_digits;
        while (at > sizeof m_digits - m_count && m_digits[at - 1] == '9') m_digits[--at] = '0';
        if (at == sizeof m_digits - m_count) {
            m_digits[--at] = '1';
            ++m_count;
        } else {
            ++m_digits[at - 1];
        }
    }

  private:
    char m_digits[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                         '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'};
    std::size_t m_count = 1;
};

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
    RowNumber number;
    // After the time: the zone, the temperature, the humidity and the separators.
    std::string tail(zoneOffset.size() + 2 * kCelsiusTextMax + 4, '\0');
    for (std::size_t i = 0; i < count; ++i, times.Next(), number.Next()) {
        out += number.Text();
        out += ',';
        char* end = tail.data();
        if (const std::string_view time = times.Text(); !time.empty()) {
            out += time;
            end = std::copy(zoneOffset.begin(), zoneOffset.end(), end);
        }
        *end++ = ',';
        end = WriteCelsius(end, record.Temperature(i), fahrenheit);
        if (humidity) {
            *end++ = ',';
            end = WriteTenths(end, record.Humidity(i));
        }
        *end++ = '\r';
        *end++ = '\n';
        out.append(tail.data(), end);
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
