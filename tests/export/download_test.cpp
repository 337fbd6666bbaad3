// The download half of the export against a fake logger: transfer order, addresses, buffers,
// every failure message and when the handle is closed.
#include <gtest/gtest.h>

#include <cstdio>

#include "device/bytes.h"
#include "export/history_export.h"
#include "platform/automation.h"
#include "platform/paths.h"
#include "tests/support/fake_logger.h"
#include "tests/support/recording_presenter.h"
#include "tests/support/spreadsheet_registration.h"

namespace {

using device::DeviceType;
using history::ExportStatus;

constexpr const char* kSaved = "导出成功！EXCEL文件位置为本软件的文件目录下！";

struct Run {
    ExportStatus status;
    std::vector<testing_support::Box> boxes;
    bool openAfter;
    std::vector<std::string> events;  // "refresh", "busy on", "busy off", "box: ..."
};

Run Export(const fake::Logger& logger, info::DeviceRecord& record) {
    testing_support::RegisterSpreadsheet();
    fake::Install(logger);
    std::vector<std::string> events;
    Run run{};
    {
        testing_support::RecordingPresenter presenter(
            [&] {
                events.push_back("box");
                return fake::IsOpen(fake::LastHandle());
            },
            [&record] { return record.ExportInProgress(); });
        run.status = history::ExportHistory(
            record, fake::Api(),
            [&] {
                events.push_back(fake::IsOpen(fake::LastHandle()) ? "refresh open" : "refresh");
            },
            [&](bool busy) { events.push_back(busy ? "busy on" : "busy off"); });
        run.boxes = presenter.boxes();
    }
    run.openAfter = fake::IsOpen(fake::LastHandle());
    run.events = events;
    std::remove(
        platform::GetModuleDirPath(device::SerialText(record.m_serialDigits) + ".xls").c_str());
    return run;
}

fake::Logger Logger(DeviceType type, int samples) {
    fake::Logger logger;
    logger.type = type;
    logger.sampleCount = static_cast<std::int16_t>(samples);
    return logger;
}

std::vector<std::uint32_t> PageAddresses() {
    std::vector<std::uint32_t> out;
    for (const auto& call : fake::Calls()) {
        if (call.length == 200) out.push_back(call.address);
    }
    return out;
}

TEST(Download, TemperatureHumidityPagesAlternateAndSwitchAtTheSplit) {
    info::DeviceRecord record;
    const auto run = Export(Logger(DeviceType::RepetitiveTH, 3700), record);
    ASSERT_EQ(run.status, ExportStatus::Ok);

    // Settings, header, note, then 37 pages of each series in turn.
    const auto& calls = fake::Calls();
    ASSERT_EQ(calls.size(), 3u + 2 * 37);
    EXPECT_EQ(calls[0].opcode, device::OP_READ_SETTINGS);
    EXPECT_EQ(calls[1].address, 16140u);
    EXPECT_EQ(calls[1].length, 243);
    EXPECT_EQ(calls[2].address, 0x1003000u);
    EXPECT_EQ(calls[2].length, 40);
    const auto pages = PageAddresses();
    for (std::uint32_t i = 0; i < 37; ++i) {
        EXPECT_EQ(pages[2 * i], fake::ExpectedAddress(false, 200 * i, true)) << i;
        EXPECT_EQ(pages[2 * i + 1], fake::ExpectedAddress(true, 200 * i, true)) << i;
    }
    EXPECT_EQ(pages[2 * 35], 7000u);
    EXPECT_EQ(pages[2 * 35 + 1], 7424u + 7000);
    EXPECT_EQ(pages[2 * 36], 0x21F5000u);
    EXPECT_EQ(pages[2 * 36 + 1], 0x21F9200u);

    ASSERT_EQ(record.m_pTempSamples.size(), 7400u + 400);
    ASSERT_EQ(record.m_pHumiSamples.size(), 7400u + 400);
    for (int k : {0, 3599, 3600, 3699}) {
        EXPECT_EQ(device::ReadS16Le(record.m_pTempSamples, 2 * static_cast<std::size_t>(k)),
                  fake::Logger::Temperature(k));
        EXPECT_EQ(device::ReadS16Le(record.m_pHumiSamples, 2 * static_cast<std::size_t>(k)),
                  fake::Logger::Humidity(k));
    }
}

TEST(Download, TemperatureOnlySeriesSwitchesAt14400) {
    info::DeviceRecord record;
    record.m_pHumiSamples.assign(10, 1);  // left over from an earlier export
    const auto run = Export(Logger(DeviceType::RepetitiveT, 7300), record);
    ASSERT_EQ(run.status, ExportStatus::Ok);
    const auto pages = PageAddresses();
    ASSERT_EQ(pages.size(), 73u);
    EXPECT_EQ(pages[71], 14200u);
    EXPECT_EQ(pages[72], 0x21F5000u);
    EXPECT_EQ(record.m_pTempSamples.size(), 14600u + 400);
    EXPECT_TRUE(record.m_pHumiSamples.empty());
    for (int k : {7199, 7200, 7299}) {
        EXPECT_EQ(device::ReadS16Le(record.m_pTempSamples, 2 * static_cast<std::size_t>(k)),
                  fake::Logger::Temperature(k));
    }
}

TEST(Download, TransfersPerSeriesFollowTheByteLength) {
    struct Case {
        DeviceType type;
        int samples;
        int pages;
    };
    const Case cases[] = {
        {DeviceType::RepetitiveT, 0, 0},      {DeviceType::RepetitiveT, 100, 1},
        {DeviceType::RepetitiveT, 101, 2},    {DeviceType::RepetitiveTI, 1, 1},
        {DeviceType::Disposable, 32767, 328}, {DeviceType::RepetitiveTH, 0, 0},
        {DeviceType::RepetitiveTH, 101, 4},
    };
    for (const auto& c : cases) {
        info::DeviceRecord record;
        const auto run = Export(Logger(c.type, c.samples), record);
        ASSERT_EQ(run.status, ExportStatus::Ok) << c.samples;
        EXPECT_EQ(fake::PageReads(), c.pages) << c.samples;
        EXPECT_EQ(record.m_pTempSamples.size(), 2u * static_cast<unsigned>(c.samples) + 400)
            << c.samples;
        EXPECT_EQ(record.m_strDataPoints, std::to_string(c.samples));
    }
}

TEST(Download, DecodesTheSettingsAndSummaryIntoThePage) {
    info::DeviceRecord record;
    auto logger = Logger(DeviceType::RepetitiveTH, 2);
    logger.noteGbk = "\xC0\xE4\xBF\xE2 100%";  // 冷库 100%
    logger.intervalSeconds = 59;
    logger.chinese = false;
    const auto run = Export(logger, record);
    ASSERT_EQ(run.status, ExportStatus::Ok);
    EXPECT_EQ(record.m_strType, "Repetitive TH recorder");
    EXPECT_EQ(record.m_strLanguage, "English");
    EXPECT_EQ(device::SerialText(record.m_serialDigits), "78000001");
    EXPECT_EQ(record.m_nIntervalSec, 59);
    EXPECT_EQ(record.m_strInterval, "59 sec(0 min)");
    EXPECT_EQ(record.m_strTempLimit, "30.0℃/-10.0℃");
    EXPECT_EQ(record.m_strHumiLimit, "80.0%RH/20.0%RH");
    EXPECT_EQ(record.m_strDeviceTime, "24/3/5 9:7:0");
    EXPECT_EQ(record.m_strDeviceNote, "冷库 100%");
    EXPECT_EQ(record.m_strStartTime, "23/5/7 8:30:0");
    EXPECT_EQ(record.m_strStopTime, "23/5/8 10:33:4");
    EXPECT_EQ(record.m_strTotalTime, "0year0mon1day2hour3min4sec");
    EXPECT_EQ(record.m_strTempMax, "25.3℃");
    EXPECT_EQ(record.m_strTempMin, "-12.5℃");
    EXPECT_EQ(record.m_strHumiMax, "45.3%RH");
    EXPECT_EQ(record.m_strDataPoints, "2");
    // The workbook advanced the cursor past the last sample.
    EXPECT_EQ(record.m_timeCursor, (device::LoggerTime{43, 5, 7, 8, 31, 58}));
}

TEST(Download, DisposableLoggerHasNoNote) {
    info::DeviceRecord record;
    record.m_strDeviceNote = "earlier";
    auto logger = Logger(DeviceType::Disposable, 1);
    logger.noteGbk = "abc";
    const auto run = Export(logger, record);
    ASSERT_EQ(run.status, ExportStatus::Ok);
    EXPECT_EQ(record.m_strDeviceNote, "");
    for (const auto& call : fake::Calls()) EXPECT_NE(call.address, 0x1003000u);
}

TEST(Download, SuccessClosesTheLoggerBeforeTheWorkbook) {
    info::DeviceRecord record;
    const auto run = Export(Logger(DeviceType::RepetitiveT, 3), record);
    ASSERT_EQ(run.status, ExportStatus::Ok);
    const std::vector<std::string> expected = {"busy on", "refresh", "busy off", "box"};
    EXPECT_EQ(run.events, expected);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, kSaved);
    EXPECT_FALSE(run.boxes[0].loggerOpen);
    EXPECT_TRUE(run.boxes[0].exportRunning);
    EXPECT_FALSE(record.ExportInProgress());
    EXPECT_FALSE(run.openAfter);
}

struct FailureCase {
    const char* name;
    fake::Logger logger;
    ExportStatus status;
    const char* message;
    bool opened;
};

std::vector<FailureCase> FailureCases() {
    std::vector<FailureCase> cases;
    auto add = [&](const char* name, fake::Logger logger, ExportStatus status, const char* message,
                   bool opened = true) {
        cases.push_back({name, logger, status, message, opened});
    };
    auto th = Logger(DeviceType::RepetitiveTH, 3700);
    auto t = Logger(DeviceType::RepetitiveT, 7300);

    auto l = t;
    l.openFails = true;
    add("open", l, ExportStatus::OpenFailed, "Failed to open vistrel device!", false);
    l = t;
    l.failCall = 0;
    add("settings", l, ExportStatus::SettingsReadFailed, "Failed to get setting information");
    l = t;
    l.noMagic = true;
    add("magic", l, ExportStatus::NoSettings, "No setting information");
    l = t;
    l.failCall = 1;
    add("header", l, ExportStatus::HeaderReadFailed, "Failed to read history header");
    l = t;
    l.recordMarker = 0x54;
    add("marker", l, ExportStatus::NoRecord, "设备没有可以导出的记录数据");
    l = t;
    l.sampleCount = -32768;  // 0x8000
    add("count 32768", l, ExportStatus::InvalidSampleCount,
        "Invalid number of samples in history header");
    l = t;
    l.sampleCount = -1;  // 0xFFFF
    add("count 65535", l, ExportStatus::InvalidSampleCount,
        "Invalid number of samples in history header");
    l = t;
    l.failCall = 2;
    add("note", l, ExportStatus::NoteReadFailed, "Failed to read media 2");
    l = t;
    l.failCall = 3;
    add("first page", l, ExportStatus::SampleReadFailed, "读取历史数据错误！中断...");
    l = t;
    l.failCall = 3 + 72;  // the first page above the split
    add("page at split", l, ExportStatus::SampleReadFailed, "读取历史数据错误！中断...");
    l = th;
    l.failCall = 4;  // the first humidity page
    add("humidity page", l, ExportStatus::SampleReadFailed, "读取历史数据错误！中断...");
    l = th;
    l.dropOffAfter = 40;  // unplugged in the middle
    add("drop off", l, ExportStatus::SampleReadFailed, "读取历史数据错误！中断...");
    return cases;
}

TEST(Download, EachFailureShowsOneBoxWhileTheLoggerIsOpenThenCloses) {
    for (const auto& c : FailureCases()) {
        info::DeviceRecord record;
        const auto run = Export(c.logger, record);
        EXPECT_EQ(run.status, c.status) << c.name;
        ASSERT_EQ(run.boxes.size(), 1u) << c.name;
        EXPECT_EQ(run.boxes[0].text, c.message) << c.name;
        EXPECT_EQ(run.boxes[0].loggerOpen, c.opened) << c.name;
        EXPECT_TRUE(run.boxes[0].exportRunning) << c.name;
        EXPECT_FALSE(run.openAfter) << c.name;
        // No refresh of the controls and no workbook after a failure.
        for (const auto& event : run.events) EXPECT_EQ(event.find("refresh"), std::string::npos);
        EXPECT_EQ(run.events.back(), "box") << c.name;
        EXPECT_EQ(run.events[run.events.size() - 2], "busy off") << c.name;
        EXPECT_FALSE(record.ExportInProgress()) << c.name;
    }
}

TEST(Download, InvalidCountAllocatesNothing) {
    info::DeviceRecord record;
    record.m_pTempSamples.assign(7, 7);
    record.m_strDataPoints = "earlier";
    auto logger = Logger(DeviceType::RepetitiveTH, 0);
    logger.sampleCount = -2;
    const auto run = Export(logger, record);
    EXPECT_EQ(run.status, ExportStatus::InvalidSampleCount);
    EXPECT_EQ(record.m_pTempSamples, std::vector<std::uint8_t>(7, 7));
    EXPECT_TRUE(record.m_pHumiSamples.empty());
    EXPECT_EQ(record.m_strDataPoints, "earlier");
    EXPECT_EQ(fake::Calls().size(), 2u);
}

TEST(Download, WithoutEntryPointsNothingIsCalled) {
    info::DeviceRecord record;
    testing_support::RecordingPresenter presenter;
    EXPECT_EQ(history::ExportHistory(record, device::DeviceApi{}, {}), ExportStatus::NoLibrary);
    EXPECT_EQ(presenter.texts(),
              std::vector<std::string>{"SCSI.dll is not loaded: the history cannot be exported"});
}

}  // namespace

namespace {

TEST(Download, WorkbookFailureIsReportedAfterTheBuildersOwnBox) {
    info::DeviceRecord record;
    fake::Install(Logger(DeviceType::RepetitiveT, 3));
    platform::UnregisterServer(u"Excel.Application");
    testing_support::RecordingPresenter presenter([] { return fake::IsOpen(fake::LastHandle()); });
    EXPECT_EQ(history::ExportHistory(record, fake::Api(), {}), ExportStatus::WorkbookFailed);
    const std::vector<std::string> expected = {"CLSIDFromProgID() 函数调用失败！",
                                               "Failed to make Excel!"};
    EXPECT_EQ(presenter.texts(), expected);
    for (const auto& box : presenter.boxes()) EXPECT_FALSE(box.loggerOpen);
    testing_support::RegisterSpreadsheet();
}

// Portable, the Part's text; installed, the workbook is not in the program's folder, so the
// box names it on a line of its own.
TEST(ExportSucceededText, SaysWhereTheWorkbookIs) {
    EXPECT_EQ(history::ExportSucceededText(platform::InstallMode::Portable, "/opt/v/1234.xls"),
              kSaved);
    EXPECT_EQ(history::ExportSucceededText(platform::InstallMode::Installed,
                                           "/home/ann/Documents/Vistrel/1234.xls"),
              "导出成功！\n/home/ann/Documents/Vistrel/1234.xls");
}

}  // namespace
