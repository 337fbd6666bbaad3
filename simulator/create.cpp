// Making a new simulated logger as it leaves the factory, optionally with a finished
// recording and the statistics the logger computes over it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "device/bytes.h"
#include "device/contract.h"
#include "device/directory_sector.h"
#include "platform/code_page.h"
#include "simulator/image.h"

namespace sim {
namespace {

using device::DeviceType;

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
std::array<std::uint8_t, 6> CalendarDifference(const device::LoggerTime& a,
                                               const device::LoggerTime& b) {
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

void WriteSeries(Image& image, device::Series series, std::span<const std::int16_t> samples) {
    const bool th = image.deviceType() == DeviceType::RepetitiveTH;
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t k = 0; k < samples.size(); ++k) device::WriteS16Le(bytes, 2 * k, samples[k]);
    for (std::size_t page = 0; page < bytes.size(); page += device::kHistoryPageLength) {
        const std::size_t n =
            std::min<std::size_t>(device::kHistoryPageLength, bytes.size() - page);
        image.WriteMemory(device::HistoryAddress(series, static_cast<std::uint32_t>(page), th),
                          std::span(bytes).subspan(page, n));
    }
}

// FAT date and time of a logger time.
std::uint16_t FatDate(const device::LoggerTime& t) {
    return static_cast<std::uint16_t>((t.year << 9) | (t.month << 5) | t.day);
}
std::uint16_t FatTime(const device::LoggerTime& t) {
    return static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

// A new logger's directory: a volume label, then its report file with a one-part long name
// of twelve characters and the short entry, under the factory's name.
void MakeDirectory(Image& image, const device::LoggerTime& made) {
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
    lfn[13] = device::ShortNameChecksum(shortName);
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

bool ValidTime(const device::LoggerTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysInMonth(1980 + t.year, t.month) && t.hour < 24 && t.minute < 60 &&
           t.second < 60;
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

std::optional<Image> CreateLogger(const LoggerOptions& o, std::string& error) {
    if (o.serial.size() != 8 || !std::all_of(o.serial.begin(), o.serial.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
        error = "the serial number must be exactly 8 decimal digits, not '" + o.serial + "'";
        return std::nullopt;
    }
    if (!ValidTime(o.start)) {
        error = "the start time is not a valid date and time";
        return std::nullopt;
    }
    const std::uint8_t flags = o.deviceFlags.value_or(
        static_cast<std::uint8_t>((o.language == device::Language::Chinese ? 0x80 : 0x00) |
                                  static_cast<std::uint8_t>(o.type)));
    // Layout, curves and limits follow the type the logger answers, also when the flags were
    // given directly.
    const DeviceType type = static_cast<DeviceType>(flags & 0x60);
    const int capacity = SampleCapacity(type);
    if (o.samples && (*o.samples < 0 || *o.samples > capacity)) {
        error = "a " + std::string(type == DeviceType::RepetitiveTH ? "TH" : "non-TH") +
                " logger holds 0 to " + std::to_string(capacity) + " samples per series, not " +
                std::to_string(*o.samples);
        return std::nullopt;
    }
    const std::vector<std::uint8_t> note = platform::WideToAnsi(platform::Utf8ToUtf16(o.note));
    if (note.size() > device::kNoteMaxBytes) {
        error = "the note takes " + std::to_string(note.size()) +
                " bytes in GBK; a logger keeps at most 40 (a Chinese character takes 2)";
        return std::nullopt;
    }

    Image image;
    image.deviceFlags = flags;

    // Settings block.
    namespace so = device::settings_offset;
    auto& s = image.settings;
    s[so::kMagic0] = device::kMagic0;
    s[so::kMagic1] = device::kMagic1;
    s[so::kUnit] = o.unit;
    const DefaultLimits limits = LimitsFor(type);
    const bool fahrenheit = o.unit != 0;
    device::WriteS16Le(s, so::kTempHigh,
                       o.tempHighTenths.value_or(fahrenheit ? limits.highF : limits.highC));
    device::WriteS16Le(s, so::kTempLow,
                       o.tempLowTenths.value_or(fahrenheit ? limits.lowF : limits.lowC));
    device::WriteS16Le(s, so::kHumHigh, o.humHighTenths.value_or(limits.humHigh));
    device::WriteS16Le(s, so::kHumLow, o.humLowTenths.value_or(limits.humLow));
    device::WriteU16Le(s, so::kInterval, o.intervalSeconds);
    s[so::kStartDelay] = o.startDelayMinutes;
    for (std::size_t i = 0; i < 8; ++i)
        s[so::kSerial + i] = static_cast<std::uint8_t>(o.serial[i] - '0');

    MakeDirectory(image, o.start);
    device::ApplyNote(image.note, note);

    // The recording and the header the logger keeps over it.
    device::LoggerTime clock = o.start;
    if (o.samples) {
        const int count = *o.samples;
        std::vector<std::int16_t> temp, hum;
        device::SerialDigits digits{};
        std::copy_n(s.begin() + so::kSerial, 8, digits.begin());
        MakeCurves(o, type, device::SerialValue(digits), count, temp, hum);
        WriteSeries(image, device::Series::Temperature, temp);
        if (type == DeviceType::RepetitiveTH) WriteSeries(image, device::Series::Humidity, hum);

        device::HistoryHeader h;
        const Stats ts = StatsOf(temp);
        h.tempMaxTenths = ts.max;
        h.tempMinTenths = ts.min;
        h.tempAvgTenths = ts.avg;
        h.tempMktTenths = MeanKineticTenths(temp, fahrenheit);
        const Stats hs = StatsOf(hum);
        h.humMaxTenths = hs.max;
        h.humMinTenths = hs.min;
        h.humAvgTenths = hs.avg;
        h.startTime = o.start;
        h.stopTime = o.start;
        for (int k = 1; k < count; ++k) device::AddSeconds(h.stopTime, o.intervalSeconds);
        h.totalTime = CalendarDifference(h.startTime, h.stopTime);
        h.recordMarker = device::kRecordMarker;
        h.sampleCount = static_cast<std::int16_t>(count);
        std::array<std::uint8_t, device::header_offset::kSize> header{};
        device::EncodeHistoryHeader(h, header);
        image.WriteMemory(device::kHistoryHeaderAddress, header);
        clock = h.stopTime;
    }
    // The logger's clock as it was read last: at the end of its recording.
    clock.ToBytes(std::span(s).subspan<so::kClock, 6>());
    return image;
}

std::vector<std::int16_t> ReadSeries(const Image& image, device::Series series) {
    std::vector<std::int16_t> samples;
    const bool th = image.deviceType() == DeviceType::RepetitiveTH;
    if (series == device::Series::Humidity && !th) return samples;
    std::array<std::uint8_t, device::header_offset::kSize> header{};
    image.ReadMemory(device::kHistoryHeaderAddress, header);
    const auto h = device::DecodeHistoryHeader(header);
    if (!h || !h->HasRecord()) return samples;
    const int count = std::clamp<int>(h->sampleCount, 0, SampleCapacity(image.deviceType()));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 2 +
                                    device::kHistoryPageLength);
    for (std::size_t page = 0; page < static_cast<std::size_t>(count) * 2;
         page += device::kHistoryPageLength) {
        image.ReadMemory(device::HistoryAddress(series, static_cast<std::uint32_t>(page), th),
                         std::span(bytes).subspan(page, device::kHistoryPageLength));
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
        samples.push_back(device::ReadS16Le(bytes, 2 * k));
    return samples;
}

}  // namespace sim
