// `loggersim show`: an image decoded for people, with the same codecs the program uses.
#include <cstdarg>
#include <cstdio>

#include "device/bytes.h"
#include "device/contract.h"
#include "device/directory_sector.h"
#include "platform/code_page.h"
#include "simulator/image.h"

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

const char* TypeName(device::DeviceType t) {
    switch (t) {
        case device::DeviceType::Disposable:
            return "Disposable";
        case device::DeviceType::RepetitiveTI:
            return "RepetitiveTI";
        case device::DeviceType::RepetitiveT:
            return "RepetitiveT";
        case device::DeviceType::RepetitiveTH:
            return "RepetitiveTH";
    }
    return "?";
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
    const device::SettingsBytes raw = image.SettingsAnswer();
    out += "Settings (bytes 0-28 as stored, device flags in byte 29)\n";
    Line(out, "raw", Hex(raw));
    if (device::HasSettingsMagic(raw))
        Line(out, "magic bytes", "5A A5 (present)");
    else
        Line(out, "magic bytes",
             Format("%02X %02X: missing (5A A5 expected; a reader finds no settings, the fields "
                    "below are decoded regardless)",
                    raw[0], raw[1]));
    device::SettingsBytes withMagic = raw;
    withMagic[device::settings_offset::kMagic0] = device::kMagic0;
    withMagic[device::settings_offset::kMagic1] = device::kMagic1;
    const auto s = device::DecodeSettingsBlock(withMagic);
    const char* unit = s->unit == 0 ? "Celsius" : "Fahrenheit";
    Line(out, "unit", Format("%u (%s)", s->unit, unit));
    Line(out, "temperature high", Tenths(s->tempHighTenths));
    Line(out, "temperature low", Tenths(s->tempLowTenths));
    Line(out, "humidity high", Tenths(s->humHighTenths) + " %RH");
    Line(out, "humidity low", Tenths(s->humLowTenths) + " %RH");
    Line(out, "interval", Format("%u s (%u min)", s->intervalSeconds, s->intervalSeconds / 60u));
    Line(out, "start delay", Format("%u min", s->startDelayMinutes));
    Line(out, "clock", device::FormatLoggerTime(s->clock));
    std::string serial;
    for (std::uint8_t d : s->serialDigits)
        serial += d <= 9 ? std::string(1, static_cast<char>('0' + d)) : Format("[%u]", d);
    Line(out, "serial", Format("%s (value %u)", serial.c_str(), s->serialValue()));
    Line(out, "device flags",
         Format("0x%02X: language %s, type %s, bits 0-4 0x%02X", s->deviceFlags,
                s->language() == device::Language::Chinese ? "Chinese" : "English",
                TypeName(s->deviceType()), s->deviceFlags & 0x1F));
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
        const std::uint8_t sum = device::ShortNameChecksum(shortName);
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
    const std::vector<std::uint8_t> bytes = device::NoteBytes(image.note);
    out += "Note\n";
    Line(out, "text", Quote(platform::Utf16ToUtf8(platform::AnsiToWide(bytes))));
    Line(out, "GBK bytes", Format("%zu: ", bytes.size()) + Hex(bytes));
}

void DescribeHistory(std::string& out, const Image& image) {
    std::array<std::uint8_t, device::header_offset::kSize> raw{};
    image.ReadMemory(device::kHistoryHeaderAddress, raw);
    const auto h = device::DecodeHistoryHeader(raw);
    out += "History header\n";
    if (!h->HasRecord()) {
        Line(out, "record", Format("none (marker 0x%02X)", h->recordMarker));
        return;
    }
    Line(out, "record", "present (marker 0x55)");
    Line(out, "samples", std::to_string(h->sampleCount));
    const char* unit = image.settings[device::settings_offset::kUnit] == 0 ? " °C" : " °F";
    Line(out, "start time", device::FormatLoggerTime(h->startTime));
    Line(out, "stop time", device::FormatLoggerTime(h->stopTime));
    const auto& t = h->totalTime;
    Line(out, "total time",
         Format("%u years %u months %u days %u hours %u minutes %u seconds", t[0], t[1], t[2], t[3],
                t[4], t[5]));
    Line(out, "temperature",
         "max " + Tenths(h->tempMaxTenths) + ", min " + Tenths(h->tempMinTenths) + ", avg " +
             Tenths(h->tempAvgTenths) + ", MKT " + Tenths(h->tempMktTenths) + unit);
    Line(out, "humidity",
         "max " + Tenths(h->humMaxTenths) + ", min " + Tenths(h->humMinTenths) + ", avg " +
             Tenths(h->humAvgTenths) + " %RH");

    const std::vector<std::int16_t> temp = ReadSeries(image, device::Series::Temperature);
    const std::vector<std::int16_t> hum = ReadSeries(image, device::Series::Humidity);
    if (temp.empty()) return;
    std::uint16_t interval = device::ReadU16Le(image.settings, device::settings_offset::kInterval);
    out += Format("Samples (interval %u s; first and last five)\n", interval);
    device::LoggerTime time = h->startTime;
    for (std::size_t k = 0; k < temp.size(); ++k) {
        if (k < 5 || k + 5 >= temp.size()) {
            std::string row =
                Format("  #%-6zu %-18s %7s%s", k, device::FormatLoggerTime(time).c_str(),
                       Tenths(temp[k]).c_str(), unit);
            if (k < hum.size()) row += Format("  %6s %%RH", Tenths(hum[k]).c_str());
            out += row + "\n";
        } else if (k == 5) {
            out += "  ...\n";
        }
        device::AddSeconds(time, interval);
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
    DescribeDirectory(out, image);
    DescribeNote(out, image);
    DescribeHistory(out, image);
    DescribeFaults(out, image);
    return out;
}

}  // namespace sim
