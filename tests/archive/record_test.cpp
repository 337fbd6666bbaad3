// The archived record made from downloads of simulated loggers, given back as if just read, and
// the checks and time forms every backend shares.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "tests/support/sim_record.h"

namespace {

using archive::Status;
using device::DeviceType;

sim::LoggerOptions Logger(device::DeviceType type, std::optional<int> samples,
                          std::string serial = "20230001") {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(type);
    o.samples = samples;
    o.serial = std::move(serial);
    o.language = sim::Language::English;
    return o;
}

class RecordTest : public ::testing::Test {
  protected:
    archive::DownloadContext context{1766600000, "bench-host", "1.0.0"};

    static device::DownloadedRecord Download(const sim::LoggerOptions& options) {
        device::DownloadedRecord record;
        std::string error;
        EXPECT_TRUE(
            testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, options, record, error))
            << error;
        return record;
    }
};

TEST_F(RecordTest, EveryTypeRoundTripsAsIfJustRead) {
    for (const DeviceType type : {DeviceType::Disposable, DeviceType::RepetitiveTI,
                                  DeviceType::RepetitiveT, DeviceType::RepetitiveTH}) {
        SCOPED_TRACE(static_cast<int>(type));
        const auto download = Download(Logger(type, 300, "20230042"));
        const auto conversion = archive::FromDownloaded(download, context);
        ASSERT_TRUE(conversion.error.ok()) << conversion.error.Message();
        const auto& r = conversion.record;
        EXPECT_EQ(r.summary.serial, 20230042u);
        EXPECT_EQ(r.summary.type, type);
        EXPECT_EQ(r.summary.language, device::Language::English);
        EXPECT_EQ(r.summary.sampleCount, 300u);
        EXPECT_EQ(r.summary.startTime, (device::LoggerTime{43, 5, 7, 8, 30, 0}));
        EXPECT_EQ(r.summary.firstDownloaded, context.downloadedAt);
        EXPECT_EQ(r.host, "bench-host");
        EXPECT_TRUE(r.summary.excursions.has_value());
        EXPECT_TRUE(archive::CheckRecord(r).empty());

        const auto back = archive::ToDownloaded(r);
        ASSERT_TRUE(back.settings && back.header);
        EXPECT_EQ(back.settingsBytes, download.settingsBytes);
        EXPECT_EQ(back.headerBytes, download.headerBytes);
        EXPECT_EQ(back.noteBytes, download.noteBytes);
        EXPECT_EQ(back.temperatureBytes, download.temperatureBytes);
        EXPECT_EQ(back.humidityBytes, download.humidityBytes);
        EXPECT_EQ(back.SampleTimes(), download.SampleTimes());
        EXPECT_EQ(back.Temperature(299), download.Temperature(299));
    }
}

TEST_F(RecordTest, ALoggerWithoutRecordIsNotArchived) {
    device::DownloadedRecord download;
    std::string error;
    EXPECT_FALSE(testing_support::DownloadSimulated(
        VISTREL_TEST_SCSI_DLL, Logger(DeviceType::RepetitiveT, std::nullopt), download, error));
    ASSERT_TRUE(download.settings.has_value());
    EXPECT_EQ(archive::FromDownloaded(download, context).error.status, Status::NoRecord);
    // Nor an empty record that never reached the logger.
    EXPECT_EQ(archive::FromDownloaded(device::DownloadedRecord{}, context).error.status,
              Status::NoRecord);
}

TEST_F(RecordTest, CheckFindsEveryInconsistency) {
    const auto good =
        archive::FromDownloaded(Download(Logger(DeviceType::RepetitiveTH, 10)), context).record;
    struct Case {
        const char* what;
        void (*spoil)(archive::ArchivedRecord&);
    };
    const Case cases[] = {
        {"serial", [](archive::ArchivedRecord& r) { r.summary.serial += 1; }},
        {"type", [](archive::ArchivedRecord& r) { r.summary.type = DeviceType::RepetitiveT; }},
        {"magic", [](archive::ArchivedRecord& r) { r.settingsBytes[0] = 0; }},
        {"marker", [](archive::ArchivedRecord& r) { r.headerBytes[50] = 0; }},
        {"count", [](archive::ArchivedRecord& r) { r.summary.sampleCount = 9; }},
        {"start", [](archive::ArchivedRecord& r) { r.summary.startTime.minute = 31; }},
        {"temperature length", [](archive::ArchivedRecord& r) { r.temperatureBytes.pop_back(); }},
        {"humidity length", [](archive::ArchivedRecord& r) { r.humidityBytes.clear(); }},
        {"note length", [](archive::ArchivedRecord& r) { r.noteBytes.resize(3); }},
    };
    for (const auto& c : cases) {
        auto r = good;
        c.spoil(r);
        EXPECT_FALSE(archive::CheckRecord(r).empty()) << c.what;
    }
}

TEST(ArchiveDigest, ChangesWithAnyByteAndWithMovedBytes) {
    archive::ArchivedRecord a;
    a.temperatureBytes = {1, 2, 3, 4};
    const auto base = archive::ContentDigest(a);
    auto b = a;
    b.temperatureBytes[3] ^= 1;
    EXPECT_NE(archive::ContentDigest(b), base);
    auto c = a;
    c.humidityBytes = {4};
    c.temperatureBytes.pop_back();
    EXPECT_NE(archive::ContentDigest(c), base);
}

TEST(ArchiveTimes, IsoFormsAndParsing) {
    EXPECT_EQ(archive::IsoLoggerTime({43, 5, 7, 8, 30, 0}), "2023-05-07T08:30:00");
    EXPECT_EQ(archive::IsoUtc(0), "1970-01-01T00:00:00Z");
    struct Case {
        const char* text;
        std::optional<device::LoggerTime> expected;
    };
    const Case cases[] = {
        {"2023-05-07", device::LoggerTime{43, 5, 7, 0, 0, 0}},
        {"2023-05-07T08:30", device::LoggerTime{43, 5, 7, 8, 30, 0}},
        {"2023-05-07 08:30:59", device::LoggerTime{43, 5, 7, 8, 30, 59}},
        {"1980-01-01", device::LoggerTime{0, 1, 1, 0, 0, 0}},
        {"1979-12-31", std::nullopt},
        {"2236-01-01", std::nullopt},
        {"2023-13-01", std::nullopt},
        {"2023-5-7", std::nullopt},
        {"2023-05-07T24:00", std::nullopt},
        {"2023-05-0x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(archive::ParseIsoDate(c.text), c.expected) << c.text;
}

TEST(ArchiveTimes, TimeKeyOrdersLikeTheFields) {
    const device::LoggerTime earlier{43, 12, 31, 23, 59, 59};
    const device::LoggerTime later{44, 1, 1, 0, 0, 0};
    EXPECT_LT(archive::TimeKey(earlier), archive::TimeKey(later));
    EXPECT_EQ(archive::FromTimeKey(archive::TimeKey(earlier)), earlier);
}

}  // namespace
