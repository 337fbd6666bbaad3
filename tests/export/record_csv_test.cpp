#include "export/record_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace history {
namespace {

// A temperature/humidity logger in Fahrenheit with n samples, its clock starting on a day April
// does not have (the first rows have no time) and running into May.
device::DownloadedRecord Record(std::size_t n) {
    device::DownloadedRecord record;
    device::SettingsBlock settings;
    settings.unit = 1;
    settings.intervalSeconds = 600;
    settings.deviceFlags = static_cast<std::uint8_t>(device::DeviceType::RepetitiveTH);
    record.settings = settings;
    device::HistoryHeader header;
    header.startTime = {43, 4, 31, 23, 0, 0};
    header.sampleCount = static_cast<std::int16_t>(n);
    record.header = header;
    for (std::size_t i = 0; i < n; ++i) {
        const auto t = static_cast<std::int16_t>(static_cast<int>(i % 700) - 350);
        const auto h = static_cast<std::int16_t>(i % 1000);
        record.temperatureBytes.insert(
            record.temperatureBytes.end(),
            {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8)});
        record.humidityBytes.insert(
            record.humidityBytes.end(),
            {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)});
    }
    return record;
}

TEST(WriteRecordCsv, PiecesMakeTheWholeTextAndStayBounded) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32767}}) {
        const device::DownloadedRecord record = Record(n);
        std::string joined;
        std::vector<std::size_t> sizes;
        EXPECT_EQ(WriteRecordCsv(record, "+08:00",
                                 [&](std::string_view piece) {
                                     joined += piece;
                                     sizes.push_back(piece.size());
                                     return 0;
                                 }),
                  0);
        EXPECT_EQ(joined, RecordCsv(record, "+08:00")) << n << " samples";
        for (const std::size_t size : sizes) {
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, 64u * 1024 + 128);
        }
    }
    const std::string csv = RecordCsv(Record(8), "+08:00");
    EXPECT_EQ(csv.substr(0, csv.find("\r\n7,")),
              "no,time,temperature_c,humidity_rh\r\n1,,-37.22,0.0\r\n2,,-37.17,0.1\r\n"
              "3,,-37.11,0.2\r\n4,,-37.06,0.3\r\n5,,-37.00,0.4\r\n6,,-36.94,0.5");
    EXPECT_NE(csv.find("\r\n7,2023-05-02T00:00:00+08:00,-36.89,0.6\r\n"), std::string::npos);
}

TEST(WriteRecordCsv, TheFirstFailedWriteEndsItAndIsReturned) {
    int calls = 0;
    EXPECT_EQ(WriteRecordCsv(Record(32767), {},
                             [&](std::string_view) {
                                 ++calls;
                                 return calls == 2 ? 28 : 0;  // ENOSPC
                             }),
              28);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace history
