// vistrel-cli export against simulated loggers: the workbook equal cell for cell to the one the
// window's export saves, the CSV read back by Python's csv module and the JSON by a JSON
// parser with the values equal to the logger's samples, and the download's failures.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cli_test_support.h"
#include "export/history_export.h"
#include "platform/paths.h"
#include "tests/support/calendar.h"
#include "tests/support/recording_presenter.h"
#include "tests/support/spreadsheet_registration.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Cli;
using clitest::Logger;
using clitest::ParseJson;
using sim::Language;
using sim::LoggerType;

// What a program prints, or "" when it fails.
std::string Output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    return ::pclose(pipe) == 0 ? output : std::string();
}

// Every non-empty cell of a workbook's first sheet as python3-xlrd reads it.
std::string Cells(const std::string& path) {
    return Output(std::string(VISTREL_TEST_PYTHON3) + " " + VISTREL_TEST_READ_XLS + " '" + path +
                  "'");
}

// Sample k's time from the C library's calendar: start + k * interval, ISO 8601.
std::string SampleTime(const device::LoggerTime& start, long seconds) {
    const std::tm out = testing_support::CalendarAfter(start, seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &out);
    return text;
}

device::HistoryHeader HeaderOf(const sim::Image& image) {
    const auto header = device::DecodeHistoryHeader(
        std::span(image.low).subspan(device::kHistoryHeaderAddress, 243));
    EXPECT_TRUE(header);
    return header ? *header : device::HistoryHeader{};
}

// Degrees Celsius of a sample in tenths of the logger's unit.
double Celsius(std::int16_t tenths, bool fahrenheit) {
    return fahrenheit ? (tenths / 10.0 - 32.0) * 5.0 / 9.0 : tenths / 10.0;
}

class ExportCli : public clitest::CliTest {
  protected:
    void TearDown() override {
        std::error_code ec;
        for (const auto& file : m_files) fs::remove(file, ec);
    }

    // <serial>.xls beside the programs (the tests and vistrel-cli share build/bin/), removed
    // before and after.
    std::string BesideThePrograms(const std::string& serial) {
        const std::string path = platform::GetModuleDirPath("") + serial + ".xls";
        std::error_code ec;
        fs::remove(path, ec);
        m_files.push_back(path);
        return path;
    }

    // The workbook the window's export saves for the logger plugged in, moved to path.
    void WindowWorkbook(const std::string& serial, const std::string& path) {
        testing_support::SimLibrary library(VISTREL_TEST_SCSI_DLL);
        ASSERT_TRUE(library.bound());
        testing_support::RegisterSpreadsheet();
        const std::string saved = BesideThePrograms(serial);
        info::DeviceRecord page;
        testing_support::RecordingPresenter presenter;
        ASSERT_EQ(history::ExportHistory(page, library.api, [] {}), history::ExportStatus::Ok);
        std::error_code ec;
        fs::rename(saved, path, ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    TempDir m_dir;
    std::vector<std::string> m_files;
};

TEST_F(ExportCli, XlsIsTheWindowsWorkbookCellForCell) {
    struct Case {
        sim::LoggerOptions options;
        const char* serial;
    };
    const Case cases[] = {
        {Logger(LoggerType::RepetitiveTH, "31000301", 300), "31000301"},
        {Logger(LoggerType::RepetitiveT, "31000302", 1, Language::English), "31000302"},
        {Logger(LoggerType::Disposable, "00031234", 0), "31234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        Plug(c.options);
        const std::string window = m_dir.File("window.xls");
        WindowWorkbook(c.serial, window);
        const std::string cells = Cells(window);
        ASSERT_FALSE(cells.empty());

        // Named as the window names it, beside the program; the path printed.
        const std::string named = BesideThePrograms(c.serial);
        auto r = Cli({"export"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, named + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Cells(named), cells);

        // Under --output, and on standard output.
        const std::string given = m_dir.File("given.xls");
        r = Cli({"export", "--format", "xls", "--output", given});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, given + "\n");
        EXPECT_EQ(Cells(given), cells);
        r = Cli({"export", "--output", "-"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        WriteFile(m_dir.File("stdout.xls"), r.out);
        EXPECT_EQ(Cells(m_dir.File("stdout.xls")), cells);
    }
}

TEST_F(ExportCli, CsvReadsBackThroughPythonsCsvModuleAsTheSamples) {
    struct Case {
        sim::LoggerOptions options;
        const char* header;
    };
    auto fahrenheit = Logger(LoggerType::RepetitiveT, "31000313", 50, Language::English);
    fahrenheit.unit = 1;
    const Case cases[] = {
        {Logger(LoggerType::RepetitiveTH, "31000311", 600), "no,time,temperature_c,humidity_rh"},
        {Logger(LoggerType::RepetitiveTI, "31000312", 145), "no,time,temperature_c"},
        {fahrenheit, "no,time,temperature_c"},
        {Logger(LoggerType::RepetitiveT, "31000314", 0), "no,time,temperature_c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.serial);
        const sim::Image image = Plug(c.options);
        const bool f = c.options.unit != 0;
        const std::string file = m_dir.File("out.csv");
        const auto r = Cli({"export", "--format", "csv", "--output", file});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(file).substr(0, std::string(c.header).size() + 2),
                  std::string(c.header) + "\r\n");
        // The same bytes on standard output, the default.
        EXPECT_EQ(Cli({"export", "--format", "csv"}).out, ReadFile(file));

        const std::string read = Output(std::string(VISTREL_TEST_PYTHON3) + " " +
                                        VISTREL_TEST_READ_CSV + " '" + file + "'");
        ASSERT_FALSE(read.empty());
        std::istringstream lines(read);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, c.header);
        const auto temps = sim::ReadSeries(image, sim::Series::Temperature);
        const auto hums = sim::ReadSeries(image, sim::Series::Humidity);
        const device::HistoryHeader header = HeaderOf(image);
        ASSERT_EQ(static_cast<int>(temps.size()), c.options.samples.value());
        std::size_t k = 0;
        for (; std::getline(lines, line); ++k) {
            ASSERT_LT(k, temps.size());
            std::istringstream fields(line);
            std::string no, time, temperature, humidity;
            std::getline(fields, no, '\t');
            std::getline(fields, time, '\t');
            std::getline(fields, temperature, '\t');
            EXPECT_EQ(no, std::to_string(k + 1));
            EXPECT_EQ(time, SampleTime(header.startTime,
                                       static_cast<long>(k) * c.options.intervalSeconds));
            EXPECT_NEAR(std::stod(temperature), Celsius(temps[k], f), f ? 0.0051 : 1e-9) << k;
            if (!hums.empty()) {
                ASSERT_TRUE(std::getline(fields, humidity, '\t'));
                EXPECT_DOUBLE_EQ(std::stod(humidity), hums[k] / 10.0) << k;
            }
        }
        EXPECT_EQ(k, temps.size());
    }
}

TEST_F(ExportCli, JsonHoldsTheHeaderTheStatisticsAndEverySample) {
    const sim::Image image = Plug(Logger(LoggerType::RepetitiveTH, "31000321", 250));
    const auto r = Cli({"export", "--index", "0", "--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = ParseJson(r.out);
    ASSERT_TRUE(json.is_object()) << r.out.substr(0, 200);
    const device::HistoryHeader header = HeaderOf(image);
    EXPECT_EQ(json["settings"]["serial"], "31000321");
    EXPECT_EQ(json["note"], "冷库 3 号");
    const auto& record = json["record"];
    EXPECT_EQ(record["samples"], 250);
    EXPECT_EQ(record["start"], SampleTime(header.startTime, 0));
    EXPECT_DOUBLE_EQ(record["temperature_c"]["max"].get<double>(), header.tempMaxTenths / 10.0);
    EXPECT_DOUBLE_EQ(record["temperature_c"]["mkt"].get<double>(), header.tempMktTenths / 10.0);
    EXPECT_DOUBLE_EQ(record["humidity_rh"]["average"].get<double>(), header.humAvgTenths / 10.0);

    const auto temps = sim::ReadSeries(image, sim::Series::Temperature);
    const auto hums = sim::ReadSeries(image, sim::Series::Humidity);
    const auto& samples = json["samples"];
    ASSERT_EQ(samples.size(), temps.size());
    for (std::size_t k = 0; k < temps.size(); ++k) {
        EXPECT_EQ(samples[k]["no"], k + 1);
        EXPECT_EQ(samples[k]["time"], SampleTime(header.startTime, static_cast<long>(k) * 600));
        EXPECT_DOUBLE_EQ(samples[k]["temperature_c"].get<double>(), temps[k] / 10.0);
        EXPECT_DOUBLE_EQ(samples[k]["humidity_rh"].get<double>(), hums[k] / 10.0);
    }
}

TEST_F(ExportCli, FailuresGiveTheExportsMessageAndExitStatusOne) {
    struct Case {
        std::optional<int> samples;
        sim::Faults faults;
        const char* message;
    };
    const Case cases[] = {
        {std::nullopt, {}, "设备没有可以导出的记录数据"},
        {300, clitest::FailTransfers(device::OP_READ_SETTINGS, std::nullopt, 0),
         "Failed to get setting information"},
        {300, clitest::FailTransfers(device::OP_READ_MEMORY, device::kHistoryHeaderAddress, 0),
         "Failed to read history header"},
        {300, clitest::FailTransfers(device::OP_READ_MEMORY, device::kNoteAreaAddress, 0),
         "Failed to read media 2"},
        {300, clitest::FailTransfers(device::OP_READ_MEMORY, std::nullopt, 4),
         "读取历史数据错误！中断..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Plug(Logger(LoggerType::RepetitiveTH, "31000331", c.samples), "logger", c.faults);
        for (const char* format : {"xls", "csv", "json"}) {
            SCOPED_TRACE(format);
            const std::string file = m_dir.File(std::string("out.") + format);
            const auto r = Cli({"export", "--format", format, "--output", file});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(c.message) + "\n");
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

TEST_F(ExportCli, AnOutputThatCannotBeWrittenIsAFailureNotASuccess) {
    Plug(Logger(LoggerType::RepetitiveT, "31000341", 20));
    const std::string missing = m_dir.File("no/such/folder/out");
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const auto r = Cli({"export", "--format", format, "--output", missing});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Cannot write " + missing + ": No such file or directory\n");
    }
    // The workbook's own check names the file and the reason; the export then fails.
    const auto r = Cli({"export", "--output", missing + ".xls"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Cannot write " + missing + ".xls", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Failed to make Excel!\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(missing + ".xls"));
}

// A record whose start time is no date (a logger whose clock was never set): no impossible
// date in any output; JSON gives null and the bytes, CSV an empty field.
TEST_F(ExportCli, ATimeThatIsNoDateIsNeverPrintedAsOne) {
    sim::Image image = Plug(Logger(LoggerType::RepetitiveT, "31000351", 3));
    std::fill_n(
        image.low.begin() + device::kHistoryHeaderAddress + device::header_offset::kStartTime, 6,
        0);
    std::string error;
    ASSERT_TRUE(sim::SaveImage(m_folder / "logger.img", image, error)) << error;

    auto r = Cli({"export", "--format", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "no,time,temperature_c\r\n1,,4.2\r\n2,,4.2\r\n3,,4.2\r\n");
    r = Cli({"export", "--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json json = ParseJson(r.out);
    EXPECT_TRUE(json["record"]["start"].is_null());
    EXPECT_EQ(json["record"]["start_bytes"], "000000000000");
    EXPECT_TRUE(json["samples"][0]["time"].is_null());
    r = Cli({"info"});
    EXPECT_NE(r.out.find("Start time:           not a date (bytes 00 00 00 00 00 00)\n"),
              std::string::npos)
        << r.out;

    // The archive's outputs and the verdict the same way (the exports above archived it), with
    // a zone known or not. The sample is still named where its time is no date.
    for (const char* zone : {"", "cct"}) {
        SCOPED_TRACE(zone);
        const std::vector<std::string> with =
            *zone ? std::vector<std::string>{"--time-zone", zone} : std::vector<std::string>{};
        const auto run = [&with](std::vector<std::string> args) {
            args.insert(args.end(), with.begin(), with.end());
            return Cli(args);
        };
        const nlohmann::json listed = ParseJson(run({"archive", "list", "--json"}).out);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0]["start"].is_null());
        EXPECT_EQ(listed[0]["start_bytes"], "000000000000");
        EXPECT_TRUE(listed[0]["stop"].is_string());
        for (const auto& text : {run({"archive", "list"}).out, run({"archive", "show", "1"}).out}) {
            EXPECT_NE(text.find("not a date (bytes 00 00 00 00 00 00)"), std::string::npos) << text;
            EXPECT_EQ(text.find("1980-00-00"), std::string::npos) << text;
        }
        // Below 15 °C at once: an alarm at the first sample, whose time is no date.
        const auto verdict = run({"verdict", "--profile", "controlled-room-temperature", "--json"});
        EXPECT_EQ(verdict.exitCode, 4) << verdict.err;
        const nlohmann::json judged = ParseJson(verdict.out)["verdict"];
        EXPECT_TRUE(judged["first_alarm"].is_null());
        EXPECT_EQ(judged["first_alarm_sample"], 1);
        const auto lines = run({"verdict", "--profile", "controlled-room-temperature"}).out;
        EXPECT_NE(lines.find("first at not a date (bytes 00 00 00 00 00 00) (sample 1)"),
                  std::string::npos)
            << lines;
    }
}

// Every time of the logger's clock carries its zone's offset where it is known: --time-zone,
// else the settings file's TimeZone (the zone the window sends); without either none, and the
// JSON says the zone is unknown.
TEST_F(ExportCli, TimesCarryTheLoggersZoneWhereItIsKnown) {
    Plug(Logger(LoggerType::RepetitiveTH, "31000352", 4));
    // A copy of the program with a settings file of its own beside it (portable).
    TempDir portable;
    for (const char* name : {"vistrel-cli", "SCSI.dll"}) {
        fs::copy_file(fs::path(VISTREL_TEST_CLI).parent_path() / name, portable.Path() / name);
    }
    std::ofstream(portable.Path() / "QuendalVistrel.ini") << "[Setting]\nTimeZone=0\n";
    const std::string copy = (portable.Path() / "vistrel-cli").string();
    struct Case {
        std::string program;
        std::vector<std::string> zone;
        std::string offset;  // "" unknown
        nlohmann::json name;
    };
    const Case cases[] = {
        {VISTREL_TEST_CLI, {}, "", nullptr},
        {VISTREL_TEST_CLI, {"--time-zone", "cct"}, "+08:00", "cct"},
        {copy, {}, "+08:00", "cct"},
        {copy, {"--time-zone", "ut"}, "+00:00", "ut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.offset);
        const auto run = [&c](std::vector<std::string> args) {
            args.insert(args.end(), c.zone.begin(), c.zone.end());
            const auto r = testing_support::RunProgram(c.program, args);
            EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 4) << r.err;
            return r.out;
        };
        const std::string first = "2023-05-07T08:30:00" + c.offset;
        const nlohmann::json info = ParseJson(run({"info", "--json"}));
        EXPECT_EQ(info["time_zone"], c.name);
        EXPECT_EQ(info["record"]["start"], first);
        const std::string last = "2023-05-07T09:00:00" + c.offset;
        EXPECT_EQ(info["settings"]["clock"], last);
        EXPECT_NE(run({"info"}).find("Start time:           2023-05-07 08:30:00" +
                                     (c.offset.empty() ? "\n" : " " + c.offset + "\n")),
                  std::string::npos);
        EXPECT_NE(run({"export", "--format", "csv"}).find("\r\n1," + first + ","),
                  std::string::npos);
        const nlohmann::json exported = ParseJson(run({"export", "--format", "json"}));
        EXPECT_EQ(exported["time_zone"], c.name);
        EXPECT_EQ(exported["record"]["stop"], last);
        EXPECT_EQ(exported["samples"][0]["time"], first);
        const nlohmann::json listed = ParseJson(run({"archive", "list", "--json"}));
        EXPECT_EQ(listed[0]["start"], first);
        EXPECT_EQ(listed[0]["downloaded"].get<std::string>().back(), 'Z');
        EXPECT_NE(run({"archive", "list"}).find(first + "  "), std::string::npos);
        EXPECT_NE(run({"archive", "show", "1"}).find("start             " + first + "\n"),
                  std::string::npos);
        const nlohmann::json shown = ParseJson(run({"archive", "show", "1", "--json"}));
        EXPECT_EQ(shown["record"]["samples"][3]["time"], last);
        // Above -15 °C for more than 30 min at once: an alarm at the fourth sample.
        const nlohmann::json judged =
            ParseJson(run({"verdict", "--profile", "example-freezer", "--json"}));
        EXPECT_EQ(judged["verdict"]["time_zone"], c.name);
        EXPECT_EQ(judged["verdict"]["first_alarm"], last);
        EXPECT_EQ(judged["verdict"]["rules"][0]["excursions"][0]["start"], first);
        EXPECT_NE(run({"verdict", "--profile", "example-freezer"})
                      .find("first at " + last + " (sample 4)"),
                  std::string::npos);
    }
}

}  // namespace
