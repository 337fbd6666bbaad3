// `loggersim show`: an image told for people, read from where the logger keeps each field
// (simulator/logger.h).
#include "simulator/describe.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "device/bytes.h"
#include "device/contract.h"
#include "platform/code_page.h"

namespace sim {
namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += Format("%02X", bytes[i]);
    }
    return out;
}

std::string Tenths(int v) { return Format("%.1f", v / 10.0); }

// Printable ASCII as it is, anything else as \xNN.
std::string Quoted(std::span<const std::uint8_t> bytes) {
    std::string out = "\"";
    for (std::uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\')
            out += static_cast<char>(b);
        else
            out += Format("\\x%02X", b);
    }
    return out + "\"";
}

const char* TypeName(LoggerType t) {
    switch (t) {
        case LoggerType::Disposable:
            return "Disposable";
        case LoggerType::RepetitiveTI:
            return "RepetitiveTI";
        case LoggerType::RepetitiveT:
            return "RepetitiveT";
        case LoggerType::RepetitiveTH:
            return "RepetitiveTH";
    }
    return "?";
}

// The logger's time as its bytes say, the year shown from 2000 (year byte - 20).
std::string TimeText(const Time& t) {
    return Format("%d/%u/%u %u:%u:%u", t.year - 20, t.month, t.day, t.hour, t.minute, t.second);
}

// Text between double quotes, appended piece by piece: GCC 12 at -O3 reports a false
// -Wrestrict for "\"" + text.
std::string Quote(const std::string& text) {
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

std::string TimeZoneText(const std::optional<std::uint8_t>& tz) {
    if (!tz) return "never";
    switch (*tz) {
        case 0:
            return "0 (+08:00 CCT 中国北京时间)";
        case 1:
            return "1 (+00:00 UT 全球时间)";
        case 0xFF:
            return "255 (no time zone selected)";
        default:
            return std::to_string(*tz);
    }
}

void Line(std::string& out, const char* label, const std::string& value) {
    out += Format("  %-18s %s\n", label, value.c_str());
}

void DescribeSettings(std::string& out, const Image& image) {
    namespace at = settings_at;
    const SettingsBlock raw = image.SettingsAnswer();
    out += "Settings (bytes 0-28 as stored, device flags in byte 29)\n";
    Line(out, "raw", Hex(raw));
    if (raw[at::kMagic] == kMagic[0] && raw[at::kMagic + 1] == kMagic[1])
        Line(out, "magic bytes", "5A A5 (present)");
    else
        Line(out, "magic bytes",
             Format("%02X %02X: missing (5A A5 expected; a reader finds no settings, the fields "
                    "below are decoded regardless)",
                    raw[0], raw[1]));
    const std::uint8_t unit = raw[at::kUnit];
    Line(out, "unit", Format("%u (%s)", unit, unit == 0 ? "Celsius" : "Fahrenheit"));
    Line(out, "temperature high", Tenths(device::ReadS16Le(raw, at::kTempHigh)));
    Line(out, "temperature low", Tenths(device::ReadS16Le(raw, at::kTempLow)));
    Line(out, "humidity high", Tenths(device::ReadS16Le(raw, at::kHumHigh)) + " %RH");
    Line(out, "humidity low", Tenths(device::ReadS16Le(raw, at::kHumLow)) + " %RH");
    const unsigned interval = device::ReadU16Le(raw, at::kInterval);
    Line(out, "interval", Format("%u s (%u min)", interval, interval / 60u));
    Line(out, "start delay", Format("%u min", raw[at::kStartDelay]));
    Line(out, "clock", TimeText(GetTime(raw, at::kClock)));
    std::string serial;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint8_t d = raw[at::kSerial + i];
        serial += d <= 9 ? std::string(1, static_cast<char>('0' + d)) : Format("[%u]", d);
        value = value * 10u + d;  // wraps for a damaged block, as the program's value does
    }
    Line(out, "serial", Format("%s (value %u)", serial.c_str(), value));
    const std::uint8_t flags = raw[at::kFlags];
    Line(out, "device flags",
         Format("0x%02X: language %s, type %s, bits 0-4 0x%02X", flags,
                (flags & kChineseFlag) ? "Chinese" : "English", TypeName(TypeOfFlags(flags)),
                flags & 0x1F));
}

void DescribeDirectory(std::string& out, const Image& image) {
    const auto& d = image.directory;
    out += "Directory sector\n";
    Line(out, "volume label",
         Quoted(std::span(d).subspan(0, 11)) + Format(" (attribute 0x%02X)", d[11]));
    const auto lfn = std::span(d).subspan(32, 32);
    const auto entry = std::span(d).subspan(64, 32);
    std::array<std::uint8_t, 11> shortName{};
    std::copy_n(entry.begin(), 11, shortName.begin());
    if (lfn[11] == 0x0F) {
        constexpr std::size_t kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        std::u16string name;
        for (std::size_t at : kCharAt) {
            const char16_t c = device::ReadU16Le(lfn, at);
            if (c == 0 || c == 0xFFFF) break;
            name.push_back(c);
        }
        const std::uint8_t sum = FatChecksum(shortName);
        Line(out, "long name",
             Quote(platform::Utf16ToUtf8(name)) +
                 Format(" (sequence 0x%02X, checksum 0x%02X, %s the short name)", lfn[0], lfn[13],
                        lfn[13] == sum ? "matches" : "does not match"));
    } else {
        Line(out, "long name", Format("none (entry 1 has attribute 0x%02X)", lfn[11]));
    }
    Line(out, "short name",
         Quoted(entry.subspan(0, 8)) + " . " + Quoted(entry.subspan(8, 3)) +
             Format(" (attribute 0x%02X, %u bytes)", entry[11], device::ReadU32Le(entry, 28)));
}

void DescribeNote(std::string& out, const Image& image) {
    const std::vector<std::uint8_t> bytes = StoredNote(image.note);
    out += "Note\n";
    Line(out, "text", Quote(platform::Utf16ToUtf8(platform::AnsiToWide(bytes))));
    Line(out, "GBK bytes", Format("%zu: ", bytes.size()) + Hex(bytes));
}

void DescribeHistory(std::string& out, const Image& image) {
    namespace at = header_at;
    HeaderBytes h{};
    image.ReadMemory(device::kHistoryHeaderAddress, h);
    out += "History header\n";
    if (h[at::kMarker] != kRecordMarker) {
        Line(out, "record", Format("none (marker 0x%02X)", h[at::kMarker]));
        return;
    }
    const auto tenths = [&h](std::size_t field) { return Tenths(device::ReadS16Le(h, field)); };
    Line(out, "record", "present (marker 0x55)");
    Line(out, "samples", std::to_string(device::ReadS16Le(h, at::kSampleCount)));
    const char* unit = image.settings[settings_at::kUnit] == 0 ? " °C" : " °F";
    const Time start = GetTime(h, at::kStartTime);
    Line(out, "start time", TimeText(start));
    Line(out, "stop time", TimeText(GetTime(h, at::kStopTime)));
    const auto t = std::span(h).subspan(at::kTotalTime, 6);
    Line(out, "total time",
         Format("%u years %u months %u days %u hours %u minutes %u seconds", t[0], t[1], t[2], t[3],
                t[4], t[5]));
    Line(out, "temperature",
         "max " + tenths(at::kTempMax) + ", min " + tenths(at::kTempMin) + ", avg " +
             tenths(at::kTempAvg) + ", MKT " + tenths(at::kTempMkt) + unit);
    Line(out, "humidity",
         "max " + tenths(at::kHumMax) + ", min " + tenths(at::kHumMin) + ", avg " +
             tenths(at::kHumAvg) + " %RH");

    const std::vector<std::int16_t> temp = ReadSeries(image, Series::Temperature);
    const std::vector<std::int16_t> hum = ReadSeries(image, Series::Humidity);
    if (temp.empty()) return;
    const std::uint16_t interval = device::ReadU16Le(image.settings, settings_at::kInterval);
    out += Format("Samples (interval %u s; first and last five)\n", interval);
    for (std::size_t k = 0; k < temp.size(); ++k) {
        if (k < 5 || k + 5 >= temp.size()) {
            // The time of sample k on the calendar; a start that is no valid time has none.
            const auto time = TimeAfter(start, static_cast<std::int64_t>(k) * interval);
            std::string row =
                Format("  #%-6zu %-18s %7s%s", k, time ? TimeText(*time).c_str() : "?",
                       Tenths(temp[k]).c_str(), unit);
            if (k < hum.size()) row += Format("  %6s %%RH", Tenths(hum[k]).c_str());
            out += row + "\n";
        } else if (k == 5) {
            out += "  ...\n";
        }
    }
}

std::string OpcodeText(std::int32_t op) {
    switch (op) {
        case device::OP_READ_SETTINGS:
            return "read-settings (254)";
        case device::OP_WRITE_SETTINGS:
            return "write-settings (239)";
        case device::OP_READ_MEMORY:
            return "read-memory (253)";
        case device::OP_WRITE_MEMORY:
            return "write-memory (223)";
        default:
            return std::to_string(op);
    }
}

void DescribeFaults(std::string& out, const Image& image) {
    const Faults& f = image.faults;
    out += "Faults\n";
    if (!f.any()) {
        Line(out, "none", "");
        return;
    }
    if (f.noMagic) Line(out, "settings reads", "answered without the magic bytes");
    if (f.dropAfter)
        Line(out, "drops off", Format("after %u transfers of each open", *f.dropAfter));
    if (f.unplugAfter)
        Line(out, "unplugged", Format("after %u transfers of an open", *f.unplugAfter));
    for (const FaultRule& r : f.rules) {
        std::string what = r.nth ? Format("transfer %u of each open", r.nth) : "every transfer";
        if (r.opcode || r.address) {
            what += r.nth ? " among those with" : " with";
            if (r.opcode) what += " operation " + OpcodeText(*r.opcode);
            if (r.address) what += Format(" address 0x%X", *r.address);
        }
        Line(out, "fails", what);
    }
}

}  // namespace

std::string DescribeImage(const Image& image) {
    std::string out;
    DescribeSettings(out, image);
    out += "Time zone\n";
    Line(out, "last sent", TimeZoneText(image.lastTimeZone));
    if (image.clockOffsetSeconds) {
        Line(out, "clock runs",
             "PC's UTC clock " + std::string(*image.clockOffsetSeconds < 0 ? "" : "+") +
                 std::to_string(*image.clockOffsetSeconds) + " s");
    }
    DescribeDirectory(out, image);
    DescribeNote(out, image);
    DescribeHistory(out, image);
    DescribeFaults(out, image);
    return out;
}

}  // namespace sim
