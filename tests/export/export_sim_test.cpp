// The whole export against simulated loggers served by our SCSI.dll, loaded by its absolute
// path as the program loads it, with the saved workbook read back by an independent reader
// (python3-xlrd). The expected cells are worked out here from the logger's image, with the
// C library's own formatting and calendar.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "device/contract.h"
#include "export/history_export.h"
#include "platform/paths.h"
#include "tests/support/calendar.h"
#include "tests/support/recording_presenter.h"
#include "tests/support/sim_logger.h"
#include "tests/support/spreadsheet_registration.h"

namespace {

namespace fs = std::filesystem;
using device::DeviceType;
using device::Language;

struct Sheet {
    int rows = 0;
    int columns = 0;
    std::map<std::pair<int, int>, std::string> cells;
    int nonText = 0;
    bool read = false;
};

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

Sheet ReadBack(const std::string& path) {
    Sheet sheet;
    const std::string command =
        std::string(VISTREL_TEST_PYTHON3) + " " + VISTREL_TEST_READ_XLS + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return sheet;
    std::string output;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    if (::pclose(pipe) != 0) return sheet;
    std::size_t pos = 0;
    bool first = true;
    while (pos < output.size()) {
        const std::size_t end = output.find('\n', pos);
        const std::string line = output.substr(pos, end - pos);
        pos = end == std::string::npos ? output.size() : end + 1;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const std::size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        if (first) {
            sheet.rows = std::stoi(fields.at(0));
            sheet.columns = std::stoi(fields.at(1));
            first = false;
            continue;
        }
        if (fields.size() != 4) return sheet;
        const std::pair at{std::stoi(fields[0]), std::stoi(fields[1])};
        if (fields[2] != "1") ++sheet.nonText;
        sheet.cells[at] = Unescape(fields[3]);
    }
    sheet.read = !first;
    return sheet;
}

std::string Tenths(std::int16_t tenths, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%s", tenths / 10.0, unit);
    return text;
}

// Sample k's time from the C library's calendar: start + k * interval.
std::string SampleTime(const device::LoggerTime& start, long seconds) {
    const std::tm out = testing_support::CalendarAfter(start, seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", out.tm_year - 100, out.tm_mon + 1,
                  out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec);
    return text;
}

std::string LoggerTimeText(const device::LoggerTime& t) { return SampleTime(t, 0); }

const char* TypeName(DeviceType type, bool chinese) {
    switch (type) {
        case DeviceType::Disposable:
            return chinese ? "一次性温度记录仪" : "Disposable T recorder";
        case DeviceType::RepetitiveTI:
            return chinese ? "重复性干冰记录仪" : "Repetitive TI recorder";
        case DeviceType::RepetitiveT:
            return chinese ? "重复性温度记录仪" : "Repetitive T recorder";
        case DeviceType::RepetitiveTH:
            return chinese ? "重复性温湿度记录仪" : "Repetitive TH recorder";
    }
    return "";
}

class ExportWithSimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.ok());
        ASSERT_NE(m_library.module(), nullptr) << VISTREL_TEST_SCSI_DLL;
        ASSERT_TRUE(m_library.bound());
        testing_support::RegisterSpreadsheet();
    }

    void TearDown() override {
        std::error_code ec;
        for (const auto& file : m_files) fs::remove(file, ec);
    }

    // Plugs a logger in; its serial also names the workbook, so every test uses its own.
    sim::Image Plug(const sim::LoggerOptions& options, const sim::Faults& faults = {}) {
        std::string error;
        const auto image = testing_support::PlugLogger(m_dir, options, faults, error);
        EXPECT_TRUE(image) << error;
        return image ? *image : sim::Image{};
    }

    std::string WorkbookPath(const std::string& serialText) {
        const std::string path = platform::GetModuleDirPath("") + serialText + ".xls";
        m_files.push_back(path);
        std::error_code ec;
        fs::remove(path, ec);
        return path;
    }

    // Runs the export and returns the boxes it showed.
    std::vector<std::string> Export(info::DeviceRecord& record) {
        testing_support::RecordingPresenter presenter;
        history::ExportHistory(record, m_api, [] {});
        return presenter.texts();
    }

    // Every cell the sheet must hold, worked out from the image.
    static std::map<std::pair<int, int>, std::string> Expected(const sim::Image& image,
                                                               const std::string& serialText) {
        const auto block = device::DecodeSettingsBlock(image.SettingsAnswer());
        const auto header = device::DecodeHistoryHeader(
            std::span(image.low).subspan(device::kHistoryHeaderAddress, 243));
        const bool zh = block->language() == Language::Chinese;
        const bool th = block->deviceType() == DeviceType::RepetitiveTH;
        const auto temps = sim::ReadSeries(image, sim::Series::Temperature);
        const auto hums = sim::ReadSeries(image, sim::Series::Humidity);
        const int s = block->intervalSeconds;
        const auto& t = header->totalTime;
        char total[128];
        std::snprintf(total, sizeof total,
                      zh ? "%d年%d月%d日 %d小时%d分%d秒" : "%dyear%dmon%dday%dhour%dmin%dsec", t[0],
                      t[1], t[2], t[3], t[4], t[5]);
        char interval[64];
        std::snprintf(interval, sizeof interval, zh ? "%d秒(%d分钟)" : "%d sec(%d min)", s, s / 60);
        char delay[32];
        std::snprintf(delay, sizeof delay, zh ? "%d分" : "%d min", block->startDelayMinutes);
        const char* unit = block->unit ? "℉" : "℃";
        char limits[64];
        std::snprintf(limits, sizeof limits, "%.1f%s/%.1f%s", block->tempHighTenths / 10.0f, unit,
                      block->tempLowTenths / 10.0f, unit);

        std::map<std::pair<int, int>, std::string> cells = {
            {{1, 1}, zh ? "设备信息表" : "Device Information Table"},
            {{2, 1}, zh ? "设备类型" : "Device Type"},
            {{2, 2}, TypeName(block->deviceType(), zh)},
            {{2, 3}, zh ? "设备编号" : "Serial Number"},
            {{2, 4}, serialText},
            {{3, 1}, zh ? "记录间隔" : "Interval Time"},
            {{3, 2}, interval},
            {{3, 3}, zh ? "延时启动" : "Start Delay"},
            {{3, 4}, delay},
            {{4, 1}, zh ? "开始时间" : "Start Time"},
            {{4, 2}, LoggerTimeText(header->startTime)},
            {{4, 3}, zh ? "结束时间" : "Stop Time"},
            {{4, 4}, LoggerTimeText(header->stopTime)},
            {{5, 1}, zh ? "记录点" : "Data Points"},
            {{5, 2}, std::to_string(header->sampleCount)},
            {{5, 3}, zh ? "总时长" : "Total Time"},
            {{5, 4}, total},
            {{6, 1}, zh ? "最大温度" : "Max Temperature"},
            {{6, 2}, Tenths(header->tempMaxTenths, "℃")},
            {{6, 3}, zh ? "最小温度" : "Min Temperature"},
            {{6, 4}, Tenths(header->tempMinTenths, "℃")},
            {{7, 1}, zh ? "平均温度" : "Average Temperature"},
            {{7, 2}, Tenths(header->tempAvgTenths, "℃")},
            {{7, 3}, zh ? "MKT温度" : "MKT"},
            {{7, 4}, Tenths(header->tempMktTenths, "℃")},
            {{8, 1}, zh ? "温度上/下限" : "Temperature Limit"},
            {{8, 2}, block->tempHighTenths == block->tempLowTenths ? "--/--" : limits},
            {{9, 1}, zh ? "备注" : "Note"},
            {{13, 1}, zh ? "列表" : "List"},
            {{14, 1}, zh ? "序号" : "No."},
            {{14, 2}, zh ? "日期/时间" : "Date/Time"},
            {{14, 3}, zh ? "温度" : "Temperature"},
        };
        if (th) {
            char humLimits[64];
            std::snprintf(humLimits, sizeof humLimits, "%.1f%%RH/%.1f%%RH",
                          block->humHighTenths / 10.0f, block->humLowTenths / 10.0f);
            cells[{10, 1}] = zh ? "最大湿度" : "Max Humidity";
            cells[{10, 2}] = Tenths(header->humMaxTenths, "%RH");
            cells[{10, 3}] = zh ? "最小湿度" : "Min Humidity";
            cells[{10, 4}] = Tenths(header->humMinTenths, "%RH");
            cells[{11, 1}] = zh ? "平均湿度" : "Average Humidity";
            cells[{11, 2}] = Tenths(header->humAvgTenths, "%RH");
            cells[{12, 1}] = zh ? "湿度上/下限" : "Humidity Limit";
            cells[{12, 2}] = block->humHighTenths == block->humLowTenths ? "--/--" : humLimits;
            cells[{14, 4}] = zh ? "湿度" : "Humidity";
        }
        for (int k = 0; k < header->sampleCount; ++k) {
            cells[{15 + k, 1}] = std::to_string(k + 1);
            cells[{15 + k, 2}] = SampleTime(header->startTime, static_cast<long>(k) * s);
            cells[{15 + k, 3}] = Tenths(temps.at(static_cast<std::size_t>(k)), "℃");
            if (th) cells[{15 + k, 4}] = Tenths(hums.at(static_cast<std::size_t>(k)), "%RH");
        }
        return cells;
    }

    // Compares cell by cell, reporting the first few differences only.
    static void ExpectCells(const Sheet& sheet,
                            std::map<std::pair<int, int>, std::string> expected) {
        ASSERT_TRUE(sheet.read) << "the reader could not open the workbook";
        EXPECT_EQ(sheet.nonText, 0);
        int reported = 0;
        for (const auto& [at, text] : sheet.cells) {
            const auto it = expected.find(at);
            if (it == expected.end()) {
                if (!text.empty() && reported++ < 5) {
                    ADD_FAILURE() << "unexpected cell " << at.first << "," << at.second << ": "
                                  << text;
                }
                continue;
            }
            if (it->second != text && reported++ < 5) {
                ADD_FAILURE() << "cell " << at.first << "," << at.second << ": " << text
                              << " instead of " << it->second;
            }
            expected.erase(it);
        }
        for (const auto& [at, text] : expected) {
            if (reported++ < 5) {
                ADD_FAILURE() << "missing cell " << at.first << "," << at.second << ": " << text;
            }
        }
    }

    testing_support::SimFolder m_folder{"export_sim"};
    const std::string& m_dir = m_folder.path();
    testing_support::SimLibrary m_library{VISTREL_TEST_SCSI_DLL};
    const device::DeviceApi& m_api = m_library.api;
    std::vector<std::string> m_files;
};

constexpr const char* kSaved = "导出成功！EXCEL文件位置为本软件的文件目录下！";
constexpr const char* kReadError = "读取历史数据错误！中断...";

TEST_F(ExportWithSimulator, EveryTypeInBothLanguages) {
    struct Case {
        DeviceType type;
        Language language;
        const char* serial;
        const char* serialText;
    };
    const Case cases[] = {
        {DeviceType::Disposable, Language::Chinese, "71000011", "71000011"},
        {DeviceType::Disposable, Language::English, "71000012", "71000012"},
        {DeviceType::RepetitiveTI, Language::Chinese, "71000013", "TI 71000013"},
        {DeviceType::RepetitiveTI, Language::English, "71000014", "TI 71000014"},
        {DeviceType::RepetitiveT, Language::Chinese, "71000015", "T 71000015"},
        {DeviceType::RepetitiveT, Language::English, "71000016", "T 71000016"},
        {DeviceType::RepetitiveTH, Language::Chinese, "71000017", "TH 71000017"},
        {DeviceType::RepetitiveTH, Language::English, "71000018", "TH 71000018"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serialText);
        sim::LoggerOptions options;
        options.type = testing_support::SimType(c.type);
        options.language = testing_support::SimLanguage(c.language);
        options.serial = c.serial;
        options.samples = 5;
        options.note = c.type == DeviceType::Disposable ? "" : "冷库 3 号";
        const auto image = Plug(options);
        const std::string path = WorkbookPath(c.serial);
        info::DeviceRecord record;
        EXPECT_EQ(Export(record), std::vector<std::string>{kSaved});
        auto expected = Expected(image, c.serialText);
        if (c.type != DeviceType::Disposable) expected[{9, 2}] = "冷库 3 号";
        ExpectCells(ReadBack(path), expected);
    }
}

TEST_F(ExportWithSimulator, SerialTextAndFileName) {
    sim::LoggerOptions options;
    options.type = sim::LoggerType::Disposable;
    options.serial = "00001234";
    options.samples = 1;
    Plug(options);
    const std::string path = WorkbookPath("1234");
    info::DeviceRecord record;
    EXPECT_EQ(Export(record), std::vector<std::string>{kSaved});
    const auto sheet = ReadBack(path);
    ASSERT_TRUE(sheet.read);
    EXPECT_EQ(sheet.cells.at({2, 4}), "1234");

    options.type = sim::LoggerType::RepetitiveTH;
    options.serial = "20230001";
    Plug(options);
    const std::string thPath = WorkbookPath("20230001");
    EXPECT_EQ(Export(record), std::vector<std::string>{kSaved});
    const auto thSheet = ReadBack(thPath);
    ASSERT_TRUE(thSheet.read);
    EXPECT_EQ(thSheet.cells.at({2, 4}), "TH 20230001");
}

TEST_F(ExportWithSimulator, SampleCountsAroundTheEdges) {
    struct Case {
        DeviceType type;
        int samples;
        const char* serial;
    };
    const Case cases[] = {
        {DeviceType::RepetitiveT, 0, "72000001"},
        {DeviceType::RepetitiveT, 1, "72000002"},
        {DeviceType::RepetitiveT, 101, "72000003"},
        {DeviceType::RepetitiveTH, 0, "72000004"},
        {DeviceType::RepetitiveTH, 101, "72000005"},
        // Past each split, and its last sample below it.
        {DeviceType::RepetitiveT, 7201, "72000006"},
        {DeviceType::RepetitiveTI, 7300, "72000007"},
        {DeviceType::RepetitiveTH, 3601, "72000008"},
        {DeviceType::RepetitiveTH, 3700, "72000009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, serial " + c.serial);
        sim::LoggerOptions options;
        options.type = testing_support::SimType(c.type);
        options.language = sim::Language::English;
        options.serial = c.serial;
        options.samples = c.samples;
        const auto image = Plug(options);
        const std::string prefix = c.type == DeviceType::RepetitiveTH   ? "TH "
                                   : c.type == DeviceType::RepetitiveTI ? "TI "
                                                                        : "T ";
        const std::string path = WorkbookPath(c.serial);
        info::DeviceRecord record;
        EXPECT_EQ(Export(record), std::vector<std::string>{kSaved});
        const Sheet sheet = ReadBack(path);
        ExpectCells(sheet, Expected(image, prefix + c.serial));
        EXPECT_LE(sheet.rows, 15 + c.samples);
    }
}

TEST_F(ExportWithSimulator, FullRecordOfATemperatureLogger) {
    sim::LoggerOptions options;
    options.type = sim::LoggerType::RepetitiveT;
    options.serial = "73000001";
    options.samples = 32767;
    options.intervalSeconds = 60;
    const auto image = Plug(options);
    const std::string path = WorkbookPath("73000001");
    info::DeviceRecord record;
    EXPECT_EQ(Export(record), std::vector<std::string>{kSaved});
    ExpectCells(ReadBack(path), Expected(image, "T 73000001"));
}

TEST_F(ExportWithSimulator, IntervalOf600SecondsCrossingANewYear) {
    sim::LoggerOptions options;
    options.type = sim::LoggerType::RepetitiveTH;
    options.serial = "74000001";
    options.samples = 3;
    options.intervalSeconds = 600;
    options.start = {43, 12, 31, 23, 55, 0};
    options.note = "100% %s %d%%RH";
    const auto image = Plug(options);
    const std::string path = WorkbookPath("74000001");
    info::DeviceRecord record;
    EXPECT_EQ(Export(record), std::vector<std::string>{kSaved});
    const Sheet sheet = ReadBack(path);
    ASSERT_TRUE(sheet.read);
    EXPECT_EQ(sheet.cells.at({15, 2}), "23/12/31 23:55:0");
    EXPECT_EQ(sheet.cells.at({16, 2}), "24/1/1 0:5:0");
    EXPECT_EQ(sheet.cells.at({17, 2}), "24/1/1 0:15:0");
    EXPECT_EQ(sheet.cells.at({9, 2}), "100% %s %d%%RH");
    auto expected = Expected(image, "TH 74000001");
    expected[{9, 2}] = "100% %s %d%%RH";
    ExpectCells(sheet, expected);
}

TEST_F(ExportWithSimulator, EachTransferFailureHasItsMessageAndNoWorkbook) {
    using Rule = sim::FaultRule;
    struct Case {
        const char* name;
        sim::Faults faults;
        const char* message;
    };
    const auto rule = [](std::optional<std::int32_t> opcode, std::optional<std::uint32_t> address,
                         std::uint32_t nth = 0) {
        sim::Faults f;
        f.rules.push_back(Rule{opcode, address, nth});
        return f;
    };
    sim::Faults noMagic;
    noMagic.noMagic = true;
    sim::Faults dropOff;
    dropOff.dropAfter = 3 + 40;  // settings, header, note, then 40 pages
    const Case cases[] = {
        {"settings", rule(254, std::nullopt), "Failed to get setting information"},
        {"magic", noMagic, "No setting information"},
        {"header", rule(253, 16140), "Failed to read history header"},
        {"note", rule(253, 0x1003000), "Failed to read media 2"},
        {"first temperature page", rule(253, 0), kReadError},
        {"first humidity page", rule(253, 7424), kReadError},
        {"temperature above the split", rule(253, 0x21F5000), kReadError},
        {"humidity above the split", rule(253, 0x21F9200), kReadError},
        {"tenth page", rule(253, std::nullopt, 3 + 10), kReadError},
        {"drop off", dropOff, kReadError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::LoggerOptions options;
        options.type = sim::LoggerType::RepetitiveTH;
        options.serial = "75000001";
        options.samples = 3700;
        Plug(options, c.faults);
        const std::string path = WorkbookPath("75000001");
        info::DeviceRecord record;
        EXPECT_EQ(Export(record), std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(ExportWithSimulator, NoLoggerAndNoRecord) {
    info::DeviceRecord record;
    EXPECT_EQ(Export(record), std::vector<std::string>{"Failed to open vistrel device!"});

    sim::LoggerOptions options;
    options.serial = "76000001";
    Plug(options);  // no recording
    const std::string path = WorkbookPath("76000001");
    EXPECT_EQ(Export(record), std::vector<std::string>{"设备没有可以导出的记录数据"});
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ExportWithSimulator, NegativeSampleCountIsRefused) {
    sim::LoggerOptions options;
    options.serial = "77000001";
    options.samples = 10;
    auto image = Plug(options);
    const std::uint8_t count[2] = {0x00, 0x80};  // 32768 samples
    std::string error;
    ASSERT_TRUE(sim::PokeArea(image, "header", 240, count, error)) << error;
    ASSERT_TRUE(sim::PlugImage(image, m_dir, "logger", error)) << error;
    const std::string path = WorkbookPath("77000001");
    info::DeviceRecord record;
    EXPECT_EQ(Export(record),
              std::vector<std::string>{"Invalid number of samples in history header"});
    EXPECT_TRUE(record.m_pTempSamples.empty());
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
