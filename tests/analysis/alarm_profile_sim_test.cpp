// The shipped presets on simulated records of every type, and on long wandering series that
// cross every threshold, judged again by an independent script (check_verdict.py): every rule's
// status, first alarm, counted time and MKT agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/alarm_profile.h"
#include "analysis/profile_file.h"
#include "tests/support/sim_record.h"
#include "tests/support/temp_dir.h"

namespace {

struct ScriptRule {
    std::string status;
    std::string alarm;  // index or "-"
    std::uint64_t counted = 0;
    std::string mkt;  // degrees or "-"
};

// "profile index" -> what the script found.
std::map<std::string, ScriptRule> ScriptVerdicts(const analysis::JudgedSeries& s) {
    std::map<std::string, ScriptRule> out;
    TempDir dir;
    const std::string path = dir.File("series.txt");
    {
        std::ofstream f(path);
        f << s.intervalSeconds << ' ' << s.fahrenheit << ' ' << s.hasHumidity << ' '
          << s.tempHighTenths << ' ' << s.tempLowTenths << ' ' << s.humHighTenths << ' '
          << s.humLowTenths << '\n';
        for (std::size_t i = 0; i < s.temperatureTenths.size(); ++i) {
            f << s.temperatureTenths[i];
            if (s.hasHumidity) f << ' ' << s.humidityTenths[i];
            f << '\n';
        }
    }
    std::string command = std::string(VISTREL_TEST_PYTHON3) + " " + CHECK_VERDICT + " " + path;
    for (const analysis::BuiltinProfile& b : analysis::BuiltinProfiles())
        command += std::string(" ") + PRESETS_DIR + "/" + b.name + ".toml";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string profile, index;
        ScriptRule r;
        if (in >> profile >> index >> r.status >> r.alarm >> r.counted >> r.mkt)
            out[profile + " " + index] = r;
    }
    ::pclose(pipe);
    return out;
}

// Rules that alarmed, counted for the caller to see that both outcomes were exercised.
int ExpectSameAsScript(const analysis::JudgedSeries& s) {
    int alarms = 0;
    const auto script = ScriptVerdicts(s);
    EXPECT_FALSE(script.empty()) << "the check script gave nothing";
    for (const analysis::BuiltinProfile& b : analysis::BuiltinProfiles()) {
        const auto profile = analysis::ParseProfile(b.text, b.name, b.name).profile;
        if (!profile) {
            ADD_FAILURE() << b.name;
            continue;
        }
        const analysis::Verdict v = analysis::Judge(*profile, s);
        EXPECT_EQ(analysis::JudgeAlarm(*profile, s), v.alarm) << b.name;
        for (std::size_t i = 0; i < v.rules.size(); ++i) {
            SCOPED_TRACE(std::string(b.name) + " rule " + std::to_string(i));
            const auto it = script.find(std::string(b.name) + " " + std::to_string(i));
            if (it == script.end()) {
                ADD_FAILURE() << "the script did not judge it";
                continue;
            }
            const analysis::RuleResult& r = v.rules[i];
            alarms += r.status == analysis::RuleStatus::Alarm;
            EXPECT_EQ(analysis::RuleStatusName(r.status), it->second.status);
            EXPECT_EQ(r.alarmIndex ? std::to_string(*r.alarmIndex) : "-", it->second.alarm);
            EXPECT_EQ(r.countedSeconds, it->second.counted);
            EXPECT_EQ(r.mktCelsius.has_value(), it->second.mkt != "-");
            if (r.mktCelsius && it->second.mkt != "-") {
                EXPECT_NEAR(*r.mktCelsius, std::stod(it->second.mkt), 1e-7);
            }
        }
    }
    return alarms;
}

analysis::JudgedSeries SeriesOf(const device::DownloadedRecord& record,
                                std::vector<std::int16_t>& temperature,
                                std::vector<std::int16_t>& humidity) {
    temperature = analysis::TemperatureTenths(record);
    humidity =
        record.hasHumidity() ? analysis::HumidityTenths(record) : std::vector<std::int16_t>{};
    analysis::JudgedSeries s;
    s.temperatureTenths = temperature;
    s.humidityTenths = humidity;
    s.hasHumidity = record.hasHumidity();
    s.fahrenheit = record.settings->unit != 0;
    s.intervalSeconds = record.settings->intervalSeconds;
    s.tempHighTenths = record.settings->tempHighTenths;
    s.tempLowTenths = record.settings->tempLowTenths;
    s.humHighTenths = record.settings->humHighTenths;
    s.humLowTenths = record.settings->humLowTenths;
    return s;
}

TEST(PresetsAgainstTheScript, SimulatedLoggersOfEveryType) {
    struct Case {
        const char* what;
        device::DeviceType type;
        std::uint8_t unit;
        int samples;
        std::uint16_t interval;
    };
    const Case cases[] = {
        {"temperature logger", device::DeviceType::RepetitiveT, 0, 1440, 600},
        {"temperature/humidity logger", device::DeviceType::RepetitiveTH, 0, 4000, 300},
        {"dry ice", device::DeviceType::RepetitiveTI, 0, 2000, 3600},
        {"Fahrenheit", device::DeviceType::RepetitiveT, 1, 1440, 600},
        {"no samples", device::DeviceType::RepetitiveT, 0, 0, 60},
        {"one sample", device::DeviceType::Disposable, 0, 1, 60},
        {"32767 samples", device::DeviceType::RepetitiveT, 0, 32767, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::LoggerOptions o;
        o.type = testing_support::SimType(c.type);
        o.unit = c.unit;
        o.samples = c.samples;
        o.intervalSeconds = c.interval;
        device::DownloadedRecord record;
        std::string error;
        ASSERT_TRUE(testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, record, error))
            << error;
        std::vector<std::int16_t> temperature, humidity;
        ExpectSameAsScript(SeriesOf(record, temperature, humidity));
        // The verdict judged from the record alone, without the samples' times, as the archive
        // re-checks it.
        for (const analysis::BuiltinProfile& b : analysis::BuiltinProfiles()) {
            const auto profile = analysis::ParseProfile(b.text, b.name, b.name).profile;
            ASSERT_TRUE(profile) << b.name;
            EXPECT_EQ(analysis::JudgeAlarm(*profile, record),
                      analysis::Judge(*profile, record).alarm)
                << b.name;
        }
    }
}

// Wandering series that cross every preset's thresholds many times, in both units: the
// windows, the runs and the MKT windows are all exercised.
TEST(PresetsAgainstTheScript, WanderingSeriesCrossingEveryThreshold) {
    for (const bool fahrenheit : {false, true}) {
        SCOPED_TRACE(fahrenheit ? "Fahrenheit" : "Celsius");
        std::vector<std::int16_t> temperature, humidity;
        std::uint32_t state = 12345;
        double level = 5.0;
        for (int i = 0; i < 32767; ++i) {
            state = state * 1664525u + 1013904223u;
            const double step = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 1.2;
            // Drift between freezing and heat, with a slow pull back to the middle.
            level += step + (20.0 - level) * 0.0005;
            const double c = std::clamp(level, -25.0, 55.0);
            temperature.push_back(static_cast<std::int16_t>(
                std::lround((fahrenheit ? c * 9.0 / 5.0 + 32.0 : c) * 10.0)));
            humidity.push_back(static_cast<std::int16_t>(700 + (i % 300)));
        }
        analysis::JudgedSeries s;
        s.temperatureTenths = temperature;
        s.humidityTenths = humidity;
        s.hasHumidity = true;
        s.fahrenheit = fahrenheit;
        s.intervalSeconds = 300;
        s.tempHighTenths = fahrenheit ? 860 : 300;
        s.tempLowTenths = fahrenheit ? 320 : 0;
        s.humHighTenths = 950;
        s.humLowTenths = 750;
        // 13 rules: most thresholds are crossed, though not all for long enough.
        const int alarms = ExpectSameAsScript(s);
        EXPECT_GE(alarms, 6);
        EXPECT_LE(alarms, 12);
    }
}

}  // namespace
