// Making a new simulated logger as it leaves the factory, optionally with a finished
// recording and the statistics the logger computes over it. Every byte is put where the
// logger keeps it (simulator/logger.h), never through the program's codecs.
#include "simulator/create.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "device/bytes.h"
#include "device/contract.h"
#include "platform/code_page.h"

namespace sim {
namespace {

using DeviceType = LoggerType;

// Activation energy over the gas constant, in kelvin: 83.144 kJ/mol / 8.314 J/(mol K).
constexpr double kActivationOverR = 83144.0 / 8.314;
constexpr double kZeroCelsius = 273.15;

struct DefaultLimits {
    std::int16_t highC, lowC, highF, lowF;  // tenths of a degree
    std::int16_t humHigh, humLow;           // tenths of %RH
};

DefaultLimits LimitsFor(DeviceType type) {
    switch (type) {
        case DeviceType::RepetitiveTI:  // dry ice: -60 / -80 C
            return {-600, -800, -760, -1120, 0, 0};
        case DeviceType::RepetitiveTH:  // room climate: 30 / 10 C, 80 / 20 %RH
            return {300, 100, 860, 500, 800, 200};
        case DeviceType::Disposable:
        case DeviceType::RepetitiveT:
        default:  // cold chain: 8 / 2 C
            return {80, 20, 464, 356, 0, 0};
    }
}

// A small deterministic generator, so that a serial always gives the same recording.
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : m_state(seed ? seed : 0x9E3779B9u) {}
    // Uniform in [-1, 1].
    double Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return static_cast<double>(m_state) / 2147483647.5 - 1.0;
    }

  private:
    std::uint32_t m_state;
};

std::int16_t ToTenths(double value) {
    return static_cast<std::int16_t>(std::clamp(std::lround(value * 10.0), -32768L, 32767L));
}

// The plausible curves: a daily swing peaking in the afternoon and a slowly wandering
// disturbance around a level that suits the kind of logger.
void MakeCurves(const LoggerOptions& o, DeviceType type, std::uint32_t seed, int count,
                std::vector<std::int16_t>& temp, std::vector<std::int16_t>& hum) {
    Noise noise(seed);
    double wander = 0;
    double humWander = 0;
    const long startOfDay = o.start.hour * 3600L + o.start.minute * 60L + o.start.second;
    for (int k = 0; k < count; ++k) {
        const double elapsed = static_cast<double>(k) * o.intervalSeconds;  // seconds
        const double secondOfDay = std::fmod(static_cast<double>(startOfDay) + elapsed, 86400.0);
        const double daily = std::sin(2 * std::numbers::pi * (secondOfDay - 9 * 3600.0) / 86400.0);
        wander = 0.85 * wander + 0.12 * noise.Next();
        double t = 0;
        switch (type) {
            case DeviceType::Disposable:
                t = 5.0 + 1.2 * daily + wander;
                break;
            case DeviceType::RepetitiveTI:
                // Dry ice warms slowly as it sublimates.
                t = -76.0 + std::min(18.0, elapsed / 3600.0 * 0.05) + 0.3 * daily + wander;
                break;
            case DeviceType::RepetitiveTH:
                t = 23.0 + 2.5 * daily + wander;
                break;
            case DeviceType::RepetitiveT:
            default:
                t = 4.5 + 1.5 * daily + wander;
                break;
        }
        // The curve is drawn in Celsius; a Fahrenheit logger measures in its own unit.
        temp.push_back(ToTenths(o.unit != 0 ? t * 9.0 / 5.0 + 32.0 : t));
        if (type == DeviceType::RepetitiveTH) {
            humWander = 0.9 * humWander + 0.5 * noise.Next();
            const double h = std::clamp(55.0 - 6.0 * daily + humWander, 5.0, 98.0);
            hum.push_back(ToTenths(h));
        }
    }
}

struct Stats {
    std::int16_t max = 0, min = 0, avg = 0;
};

Stats StatsOf(std::span<const std::int16_t> v) {
    Stats s;
    if (v.empty()) return s;
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    s.min = *mn;
    s.max = *mx;
    double sum = 0;
    for (std::int16_t x : v) sum += x;
    s.avg = static_cast<std::int16_t>(std::lround(sum / static_cast<double>(v.size())));
    return s;
}

int DaysInMonth(int year, int month) {
    using namespace std::chrono;
    return static_cast<int>(static_cast<unsigned>(
        year_month_day_last(std::chrono::year(year),
                            month_day_last(std::chrono::month(static_cast<unsigned>(month))))
            .day()));
}

// The elapsed time from a to b split the calendar way: years, months, days, hours, minutes,
// seconds (b not before a).
std::array<std::uint8_t, 6> CalendarDifference(const Time& a, const Time& b) {
    int sec = b.second - a.second, min = b.minute - a.minute, hour = b.hour - a.hour;
    int day = b.day - a.day, month = b.month - a.month, year = b.year - a.year;
    if (sec < 0) sec += 60, --min;
    if (min < 0) min += 60, --hour;
    if (hour < 0) hour += 24, --day;
    // Borrow whole months before b's month until the days are covered (a start on the 31st
    // may need two).
    int borrowYear = 1980 + b.year, borrowMonth = b.month;
    while (day < 0) {
        if (--borrowMonth == 0) borrowMonth = 12, --borrowYear;
        day += DaysInMonth(borrowYear, borrowMonth);
        --month;
    }
    while (month < 0) month += 12, --year;
    const auto byte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    return {byte(year), byte(month), byte(day), byte(hour), byte(min), byte(sec)};
}

// Each sample where the logger puts it.
void WriteSeries(Image& image, Series series, std::span<const std::int16_t> samples) {
    std::array<std::uint8_t, 2> bytes{};
    for (std::uint32_t k = 0; k < samples.size(); ++k) {
        device::WriteS16Le(bytes, 0, samples[k]);
        image.WriteMemory(SampleAddress(image.deviceType(), series, k), bytes);
    }
}

// FAT date and time of a logger time.
std::uint16_t FatDate(const Time& t) {
    return static_cast<std::uint16_t>((t.year << 9) | (t.month << 5) | t.day);
}
std::uint16_t FatTime(const Time& t) {
    return static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

// A new logger's directory: a volume label, then its report file with a one-part long name
// of twelve characters and the short entry, under the factory's name.
void MakeDirectory(Image& image, const Time& made) {
    auto& d = image.directory;
    d.fill(0);
    constexpr char kLabel[] = "LOGGER     ";  // 11 bytes
    constexpr char kLongName[] = "REPORT01.PDF";
    constexpr char kShortName[] = "REPORT01PDF";
    std::copy_n(kLabel, 11, d.begin());
    d[11] = 0x08;  // volume label

    std::array<std::uint8_t, 11> shortName{};
    std::copy_n(kShortName, 11, shortName.begin());

    // Long-name entry: sequence 1, last; characters 1-5, 6-11, 12-13 (13 the terminator).
    std::span<std::uint8_t> lfn = std::span(d).subspan(32, 32);
    lfn[0] = 0x41;
    lfn[11] = 0x0F;
    lfn[12] = 0;
    lfn[13] = FatChecksum(shortName);
    constexpr std::size_t kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) {
        const std::uint16_t c = i < 12 ? static_cast<std::uint8_t>(kLongName[i]) : 0;
        device::WriteU16Le(lfn, kCharAt[i], c);
    }

    // Short entry: archive file of 40 KiB in cluster 2, dated when the logger was made.
    std::span<std::uint8_t> entry = std::span(d).subspan(64, 32);
    std::copy(shortName.begin(), shortName.end(), entry.begin());
    entry[11] = 0x20;
    device::WriteU16Le(entry, 14, FatTime(made));
    device::WriteU16Le(entry, 16, FatDate(made));
    device::WriteU16Le(entry, 18, FatDate(made));
    device::WriteU16Le(entry, 22, FatTime(made));
    device::WriteU16Le(entry, 24, FatDate(made));
    device::WriteU16Le(entry, 26, 2);
    device::WriteU32Le(entry, 28, 40960);
}

}  // namespace

std::int16_t MeanKineticTenths(std::span<const std::int16_t> tenths, bool fahrenheit) {
    if (tenths.empty()) return 0;
    // In kelvin, whatever the unit the samples are in.
    const auto kelvinOf = [fahrenheit](double degrees) {
        return fahrenheit ? (degrees - 32.0) / 1.8 + kZeroCelsius : degrees + kZeroCelsius;
    };
    double sum = 0;
    for (std::int16_t t : tenths) sum += std::exp(-kActivationOverR / kelvinOf(t / 10.0));
    const double kelvin = -kActivationOverR / std::log(sum / static_cast<double>(tenths.size()));
    const double celsius = kelvin - kZeroCelsius;
    return ToTenths(fahrenheit ? celsius * 1.8 + 32.0 : celsius);
}

namespace {

// The options a logger can be made from; the flags it will answer, or nothing with error set.
std::optional<std::uint8_t> CheckOptions(const LoggerOptions& o,
                                         const std::vector<std::uint8_t>& note,
                                         std::string& error) {
    if (o.serial.size() != 8 || !std::all_of(o.serial.begin(), o.serial.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
        error = "the serial number must be exactly 8 decimal digits, not '" + o.serial + "'";
        return std::nullopt;
    }
    if (!IsValidTime(o.start)) {
        error = "the start time is not a valid date and time";
        return std::nullopt;
    }
    const std::uint8_t flags = o.deviceFlags.value_or(FlagsOf(o.type, o.language));
    // Layout, curves and limits follow the type the logger answers, also when the flags were
    // given directly.
    const DeviceType type = TypeOfFlags(flags);
    const int capacity = SampleCapacity(type);
    if (o.samples && (*o.samples < 0 || *o.samples > capacity)) {
        error = "a " + std::string(type == DeviceType::RepetitiveTH ? "TH" : "non-TH") +
                " logger holds 0 to " + std::to_string(capacity) + " samples per series, not " +
                std::to_string(*o.samples);
        return std::nullopt;
    }
    if (note.size() > kNoteBytes) {
        error = "the note takes " + std::to_string(note.size()) +
                " bytes in GBK; a logger keeps at most 40 (a Chinese character takes 2)";
        return std::nullopt;
    }
    return flags;
}

// The settings block as the factory leaves it; the clock is set once the recording is known.
void WriteSettings(Image& image, const LoggerOptions& o) {
    namespace at = settings_at;
    auto& s = image.settings;
    s[at::kMagic] = kMagic[0];
    s[at::kMagic + 1] = kMagic[1];
    s[at::kUnit] = o.unit;
    const DefaultLimits limits = LimitsFor(image.deviceType());
    const bool fahrenheit = o.unit != 0;
    device::WriteS16Le(s, at::kTempHigh,
                       o.tempHighTenths.value_or(fahrenheit ? limits.highF : limits.highC));
    device::WriteS16Le(s, at::kTempLow,
                       o.tempLowTenths.value_or(fahrenheit ? limits.lowF : limits.lowC));
    device::WriteS16Le(s, at::kHumHigh, o.humHighTenths.value_or(limits.humHigh));
    device::WriteS16Le(s, at::kHumLow, o.humLowTenths.value_or(limits.humLow));
    device::WriteU16Le(s, at::kInterval, o.intervalSeconds);
    s[at::kStartDelay] = o.startDelayMinutes;
    for (std::size_t i = 0; i < 8; ++i)
        s[at::kSerial + i] = static_cast<std::uint8_t>(o.serial[i] - '0');
}

// The seed of a logger's curves: its serial number.
std::uint32_t SerialSeed(const std::string& serial) {
    std::uint32_t value = 0;
    for (char c : serial) value = value * 10u + static_cast<std::uint32_t>(c - '0');
    return value;
}

// The recording of count samples and the header the logger keeps over it; returns the time of
// the last sample.
Time WriteRecording(Image& image, const LoggerOptions& o, int count) {
    const DeviceType type = image.deviceType();
    std::vector<std::int16_t> temp, hum;
    MakeCurves(o, type, SerialSeed(o.serial), count, temp, hum);
    WriteSeries(image, Series::Temperature, temp);
    if (type == DeviceType::RepetitiveTH) WriteSeries(image, Series::Humidity, hum);

    namespace at = header_at;
    HeaderBytes h{};
    const Stats ts = StatsOf(temp);
    device::WriteS16Le(h, at::kTempMax, ts.max);
    device::WriteS16Le(h, at::kTempMin, ts.min);
    device::WriteS16Le(h, at::kTempAvg, ts.avg);
    device::WriteS16Le(h, at::kTempMkt, MeanKineticTenths(temp, o.unit != 0));
    const Stats hs = StatsOf(hum);
    device::WriteS16Le(h, at::kHumMax, hs.max);
    device::WriteS16Le(h, at::kHumMin, hs.min);
    device::WriteS16Le(h, at::kHumAvg, hs.avg);
    // The last sample is taken (count - 1) intervals after the first; the start is valid and
    // at most 32766 intervals of 65535 s (68 years) pass, so the logger's years suffice.
    const std::int64_t elapsed = std::int64_t{o.intervalSeconds} * std::max(count - 1, 0);
    const Time stop = TimeAfter(o.start, elapsed + o.clockJumpSeconds).value_or(o.start);
    PutTime(h, at::kStartTime, o.start);
    PutTime(h, at::kStopTime, stop);
    const auto total = CalendarDifference(o.start, stop);
    std::copy(total.begin(), total.end(), h.begin() + at::kTotalTime);
    h[at::kMarker] = kRecordMarker;
    device::WriteS16Le(h, at::kSampleCount, static_cast<std::int16_t>(count));
    image.WriteMemory(device::kHistoryHeaderAddress, h);
    return stop;
}

}  // namespace

std::optional<Image> CreateLogger(const LoggerOptions& o, std::string& error) {
    const std::vector<std::uint8_t> note = platform::WideToAnsi(platform::Utf8ToUtf16(o.note));
    const auto flags = CheckOptions(o, note, error);
    if (!flags) return std::nullopt;

    Image image;
    image.deviceFlags = *flags;
    WriteSettings(image, o);
    MakeDirectory(image, o.start);
    StoreNote(image.note, note);
    // The logger's clock as it was read last: at the end of its recording.
    const Time clock = o.samples ? WriteRecording(image, o, *o.samples) : o.start;
    PutTime(image.settings, settings_at::kClock, clock);
    if (o.clockDriftSeconds) {
        image.clockOffsetSeconds = ZoneOffsetSeconds(o.zone) + *o.clockDriftSeconds;
        image.lastTimeZone = o.zone;
    }
    return image;
}

}  // namespace sim
