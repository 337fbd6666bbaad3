// loggersim: makes, shows, plugs in and breaks simulated loggers for our device library.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/contract.h"
#include "platform/code_page.h"
#include "simulator/create.h"
#include "simulator/describe.h"
#include "simulator/image_file.h"
#include "simulator/plug.h"

namespace {

constexpr const char* kHelp =
    R"(loggersim - simulated USB temperature / humidity loggers for the SCSI.dll of this project

A logger is an image file (*.img) holding the logger's memory: settings block, directory
sector, note area, history header and sample series, its device flags, the time zone sent
last, and any faults set for tests. The device library serves the images of one folder:
$SCSI_SIM_DIR when set, otherwise loggers/ beside SCSI.dll and loggersim when that can be
written (a build folder), else $XDG_DATA_HOME/vistrel/loggers (~/.local/share/vistrel/loggers,
for an installed program). The first image in name order is the logger the program opens
(index 0); damaged images are passed over.

Usage: loggersim create FILE --type D|TI|T|TH --lang zh|en --serial 8DIGITS [options]
  or:  loggersim show FILE
  or:  loggersim plug FILE
  or:  loggersim unplug NAME
  or:  loggersim list
  or:  loggersim fault FILE [--op OP] [--address ADDR] [--nth N] [--no-magic] [--drop-after N]
                        [--unplug-after N] [--clear]
  or:  loggersim poke FILE AREA OFFSET HEX...
  or:  loggersim --help | -h | help

create FILE
  Writes a new logger image to FILE (replaced if it exists). Required:
    --type D|TI|T|TH   D disposable temperature logger (cannot be configured), TI reusable
                       dry-ice logger, T reusable temperature logger, TH reusable
                       temperature/humidity logger
    --lang zh|en       display language of the logger (bit 7 of the device flags)
    --serial 8DIGITS   serial number, exactly eight digits, e.g. 00012345
  Optional:
    --unit C|F         temperature unit of the settings block (default C)
    --interval SECONDS record interval, 0 to 65535 (default 600)
    --delay MINUTES    start delay, 0 to 255 (default 0)
    --samples N        a finished recording of N samples (per series): 0 to 32767, for TH
                       0 to 12048 (what its address ranges hold). Without --samples the
                       logger holds no record (record marker 0).
    --start YYYY-MM-DDTHH:MM:SS | now | now+SECONDS | now-SECONDS
                       time of the first sample (default 2023-05-07T08:30:00), or the
                       PC's time in the --zone now, moved by SECONDS; the logger's clock
                       reads the time of the last sample
    --drift SECONDS    the logger's clock runs: it reads the PC's time in the --zone plus
                       SECONDS (negative: behind), whenever it is read; a settings write
                       of a real time sets it again
    --zone cct|ut      the zone of --drift and --start now (+08:00 or +00:00; default ut),
                       kept as the time zone sent last
    --clock-jump SECONDS
                       the clock moved by SECONDS during the recording (negative: set back,
                       as a reset does; at most ten years either way): the stop time and
                       the clock lie that far from start + interval x (samples - 1)
    --note TEXT        note of the note area, stored in GBK, at most 40 bytes (a Chinese
                       character takes two); characters GBK lacks are stored as '?'
    --high T, --low T  temperature alarm limits in the unit chosen, one decimal at most
                       (defaults: D and T 8.0/2.0 C, TI -60.0/-80.0 C, TH 30.0/10.0 C,
                       converted for F)
    --hum-high H, --hum-low H
                       humidity alarm limits in %RH, one decimal at most (defaults: TH
                       80/20, other types 0/0)
    --flags HEX        device-flags byte answered in byte 29 of a settings read, replacing
                       the one made from --type and --lang (e.g. E0)
  The recording follows a daily temperature curve suited to the type, in the logger's
  unit (and, for TH, a humidity curve), the same for the same serial. The history header holds what the
  logger computed from the samples: maximum, minimum, average (rounded to tenths), mean
  kinetic temperature (activation energy 83.144 kJ/mol, R = 8.314 J/(mol K)), for TH the
  humidity maximum, minimum and average, start and stop time (time of the last sample),
  total time (stop - start as years, months, days, hours, minutes, seconds) and record
  marker 0x55. The directory sector is a FAT directory as a new logger has it: volume
  label "LOGGER", a one-part long name "REPORT01.PDF" and its short entry REPORT01.PDF.

show FILE
  Prints everything decoded: settings block (as a settings read answers it), the time zone
  sent last, directory names, note, history header, the first and last samples, faults.

plug FILE
  Copies FILE, which must be a sound image, into the library's folder under its own file
  name (".img" added when missing); the folder is created when absent. The copy appears
  whole or not at all.

unplug NAME
  Removes the image NAME (as plug names it, e.g. demo.img) from the library's folder.

list
  Prints the library's folder and its images in index order, with damaged ones marked.

fault FILE
  Sets faults of an image (plugged or not); they take effect at the next transfer. Every
  transfer the library receives between FindDevice and CloseHandle counts, from 1.
    --op OP            fail transfers of this operation: read-settings (254),
                       write-settings (239), read-memory (253), write-memory (223) or a number
    --address ADDR     fail transfers at this address: directory (0x1002000), note
                       (0x1003000), header (16140) or a number (decimal or 0x hex)
    --nth N            fail only the N-th transfer of each open (with --op or --address: the
                       N-th of the transfers matching them)
                       --op, --address and --nth together add one rule (at most 8 rules)
    --no-magic         answer settings reads with bytes 0-1 cleared (no magic bytes)
    --drop-after N     the logger drops off after N transfers of each open: every later
                       transfer of that open fails
    --unplug-after N   the logger is pulled out after N transfers of an open: the next
                       transfer fails and removes its image from the folder (plug the
                       original in again to bring it back)
    --clear            remove all faults first
  A failed transfer returns 0 and changes nothing.

poke FILE AREA OFFSET HEX...
  Writes raw bytes, for loggers with unusual contents. AREA is one of
    settings           the 30 bytes of a settings read; byte 29 is the device flags
    directory, note    the 512-byte directory sector and note area
    header             the 243-byte history header
    memory             the sample memory by device address (0..0x3FFF, 0x21F5000..0x2201800)
  OFFSET is decimal or 0x hex; HEX is one or more hex byte strings, e.g. 5AA5 or 5a a5.

Exit status: 0 on success, 1 when an image cannot be read, is damaged or cannot be
written, 2 for bad arguments. Messages go to stderr.
)";

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& message) {
    std::fprintf(stderr, "loggersim: %s\nTry 'loggersim --help'.\n", message.c_str());
    return kExitUsage;
}

int Failure(const std::string& message) {
    std::fprintf(stderr, "loggersim: %s\n", message.c_str());
    return kExitFailure;
}

// Parses a whole decimal number or, with 0x, a hex one.
template <typename T>
bool ParseInteger(std::string_view text, T& out, bool allowHex = true) {
    int base = 10;
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
bool ParseRange(std::string_view text, long long lo, long long hi, T& out) {
    long long v = 0;
    if (!ParseInteger(text, v, false) || v < lo || v > hi) return false;
    out = static_cast<T>(v);
    return true;
}

// "25", "-12.3", "25.5": tenths, exactly; at most one decimal.
bool ParseTenths(std::string_view text, std::int16_t& out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::string_view whole = text, fraction;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
    }
    long long w = 0, f = 0;
    if (whole.empty() || fraction.size() > 1 ||
        (text.find('.') != std::string_view::npos && fraction.empty()))
        return false;
    if (!ParseInteger(whole, w, false) || w < 0) return false;
    if (!fraction.empty() && !ParseInteger(fraction, f, false)) return false;
    long long tenths = w * 10 + f;
    if (negative) tenths = -tenths;
    if (tenths < -32768 || tenths > 32767) return false;
    out = static_cast<std::int16_t>(tenths);
    return true;
}

bool ParseStart(std::string_view text, sim::Time& out) {
    // YYYY-MM-DDTHH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ParseRange(text.substr(0, 4), 1980, 2235, year) ||
        !ParseRange(text.substr(5, 2), 1, 12, month) ||
        !ParseRange(text.substr(8, 2), 1, 31, day) ||
        !ParseRange(text.substr(11, 2), 0, 23, hour) ||
        !ParseRange(text.substr(14, 2), 0, 59, minute) ||
        !ParseRange(text.substr(17, 2), 0, 59, second))
        return false;
    out = sim::Time{static_cast<std::uint8_t>(year - 1980), static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(day),         static_cast<std::uint8_t>(hour),
                    static_cast<std::uint8_t>(minute),      static_cast<std::uint8_t>(second)};
    return true;
}

bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t b = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
        if (ec != std::errc() || end != text.data() + i + 2) return false;
        out.push_back(b);
    }
    return true;
}

bool ParseOpcode(std::string_view text, std::int32_t& out) {
    static const std::map<std::string_view, std::int32_t> kNames = {
        {"read-settings", device::OP_READ_SETTINGS},
        {"write-settings", device::OP_WRITE_SETTINGS},
        {"read-memory", device::OP_READ_MEMORY},
        {"write-memory", device::OP_WRITE_MEMORY}};
    if (const auto it = kNames.find(text); it != kNames.end()) {
        out = it->second;
        return true;
    }
    return ParseInteger(text, out);
}

bool ParseAddress(std::string_view text, std::uint32_t& out) {
    static const std::map<std::string_view, std::uint32_t> kNames = {
        {"directory", device::kDirectorySectorAddress},
        {"note", device::kNoteAreaAddress},
        {"header", device::kHistoryHeaderAddress},
        {"settings", 0}};
    if (const auto it = kNames.find(text); it != kNames.end()) {
        out = it->second;
        return true;
    }
    return ParseInteger(text, out);
}

// Flags of a command: "--name value" pairs and bare switches, checked against what the
// command knows.
struct Flags {
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
};

bool SplitFlags(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
                const std::vector<std::string>& switches, Flags& flags, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
            flags.positional.push_back(a);
            continue;
        }
        const bool takes = std::find(withValue.begin(), withValue.end(), a) != withValue.end();
        const bool isSwitch = std::find(switches.begin(), switches.end(), a) != switches.end();
        if (!takes && !isSwitch) {
            error = "unknown option " + a;
            return false;
        }
        if (flags.values.count(a)) {
            error = a + " given twice";
            return false;
        }
        if (isSwitch) {
            flags.values[a] = "";
            continue;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        flags.values[a] = args[++i];
    }
    return true;
}

// --type, --lang and --serial into o; the message of a wrong one, empty when all are right.
std::string ParseIdentity(Flags& f, sim::LoggerOptions& o) {
    const std::string& type = f.values["--type"];
    if (type == "D")
        o.type = sim::LoggerType::Disposable;
    else if (type == "TI")
        o.type = sim::LoggerType::RepetitiveTI;
    else if (type == "T")
        o.type = sim::LoggerType::RepetitiveT;
    else if (type == "TH")
        o.type = sim::LoggerType::RepetitiveTH;
    else
        return "--type must be D, TI, T or TH, not '" + type + "'";

    const std::string& lang = f.values["--lang"];
    if (lang == "zh")
        o.language = sim::Language::Chinese;
    else if (lang == "en")
        o.language = sim::Language::English;
    else
        return "--lang must be zh or en, not '" + lang + "'";

    o.serial = f.values["--serial"];
    if (o.serial.size() != 8 || o.serial.find_first_not_of("0123456789") != std::string::npos)
        return "--serial must be exactly 8 digits, not '" + o.serial + "'";
    return {};
}

// One optional flag of create into o; the message of a wrong value, empty when it is right.
std::string ParseCreateOption(const std::string& name, const std::string& value,
                              sim::LoggerOptions& o) {
    if (name == "--unit") {
        if (value != "C" && value != "F") return "--unit must be C or F, not '" + value + "'";
        o.unit = value == "F" ? 1 : 0;
    } else if (name == "--interval") {
        if (!ParseRange(value, 0, 65535, o.intervalSeconds))
            return "--interval must be 0 to 65535 seconds, not '" + value + "'";
    } else if (name == "--delay") {
        if (!ParseRange(value, 0, 255, o.startDelayMinutes))
            return "--delay must be 0 to 255 minutes, not '" + value + "'";
    } else if (name == "--samples") {
        int n = 0;
        if (!ParseRange(value, 0, 1000000, n))
            return "--samples must be a whole number of samples, not '" + value + "'";
        o.samples = n;
    } else if (name == "--drift" || name == "--clock-jump") {
        std::int32_t seconds = 0;
        if (!ParseRange(value, -315360000, 315360000, seconds))
            return name + " must be whole seconds within ten years, not '" + value + "'";
        if (name == "--drift")
            o.clockDriftSeconds = seconds;
        else
            o.clockJumpSeconds = seconds;
    } else if (name == "--zone") {
        if (value != "cct" && value != "ut") return "--zone must be cct or ut, not '" + value + "'";
        o.zone = value == "cct" ? 0 : 1;
    } else if (name == "--start") {
        if (value.rfind("now", 0) == 0) return {};  // after --zone (StartFromNow)
        if (!ParseStart(value, o.start))
            return "--start must be a time YYYY-MM-DDTHH:MM:SS from 1980 to 2235, not '" + value +
                   "'";
    } else if (name == "--note") {
        o.note = value;
    } else if (name == "--high" || name == "--low" || name == "--hum-high" || name == "--hum-low") {
        std::int16_t tenths = 0;
        if (!ParseTenths(value, tenths))
            return name + " must be a number with at most one decimal, not '" + value + "'";
        (name == "--high"       ? o.tempHighTenths
         : name == "--low"      ? o.tempLowTenths
         : name == "--hum-high" ? o.humHighTenths
                                : o.humLowTenths) = tenths;
    } else if (name == "--flags") {
        std::uint8_t flags = 0;
        std::string_view v = value;
        if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), flags, 16);
        if (v.empty() || ec != std::errc() || end != v.data() + v.size())
            return "--flags must be one hex byte such as E0, not '" + value + "'";
        o.deviceFlags = flags;
    }
    return {};
}

// --start now, now+SECONDS or now-SECONDS: the PC's time in the logger's zone, moved.
std::string StartFromNow(const std::string& value, sim::LoggerOptions& o) {
    std::int64_t moved = 0;
    const std::string_view rest = std::string_view(value).substr(3);
    if (!rest.empty() &&
        ((rest[0] != '+' && rest[0] != '-') || !ParseRange(rest.substr(1), 0, 315360000, moved)))
        return "--start now must be followed by nothing or +SECONDS or -SECONDS, not '" + value +
               "'";
    if (!rest.empty() && rest[0] == '-') moved = -moved;
    const auto start =
        sim::TimeAtSeconds(std::time(nullptr) + sim::ZoneOffsetSeconds(o.zone) + moved);
    if (!start) return "--start '" + value + "' lies outside the logger's years 1980 to 2235";
    o.start = *start;
    return {};
}

int Create(const std::vector<std::string>& args) {
    Flags f;
    std::string error;
    if (!SplitFlags(args,
                    {"--type", "--lang", "--serial", "--unit", "--interval", "--delay", "--samples",
                     "--start", "--note", "--high", "--low", "--hum-high", "--hum-low", "--flags",
                     "--drift", "--zone", "--clock-jump"},
                    {}, f, error))
        return Usage("create: " + error);
    if (f.positional.size() != 1) return Usage("create needs exactly one FILE");
    for (const char* required : {"--type", "--lang", "--serial"})
        if (!f.values.count(required)) return Usage(std::string("create needs ") + required);

    sim::LoggerOptions o;
    error = ParseIdentity(f, o);
    for (auto it = f.values.begin(); error.empty() && it != f.values.end(); ++it)
        error = ParseCreateOption(it->first, it->second, o);
    if (error.empty() && f.values.count("--start") && f.values["--start"].rfind("now", 0) == 0)
        error = StartFromNow(f.values["--start"], o);
    if (!error.empty()) return Usage(error);

    const std::u16string wide = platform::Utf8ToUtf16(o.note);
    const auto image = sim::CreateLogger(o, error);
    if (!image) return Usage(error);
    if (platform::AnsiToWide(platform::WideToAnsi(wide)) != wide)
        std::fprintf(stderr, "loggersim: note: characters GBK lacks were stored as '?'\n");
    if (!sim::SaveImage(f.positional[0], *image, error)) return Failure(error);
    return 0;
}

int Show(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("show needs exactly one FILE");
    std::string error;
    const auto image = sim::LoadImage(args[0], error);
    if (!image) return Failure(error);
    std::printf("Logger image %s\n%s", args[0].c_str(), sim::DescribeImage(*image).c_str());
    return 0;
}

int Plug(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("plug needs exactly one FILE");
    const std::string dir = sim::SimulatorDir();
    std::string name, error;
    if (!sim::PlugFile(args[0], dir, name, error)) return Failure(error);
    std::printf("plugged in: %s/%s\n", dir.c_str(), name.c_str());
    return 0;
}

int Unplug(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("unplug needs exactly one NAME");
    if (args[0].find('/') != std::string::npos)
        return Usage(
            "unplug takes the image's name as plug printed it (e.g. demo.img), not a path");
    std::string error;
    if (!sim::Unplug(sim::SimulatorDir(), args[0], error)) return Failure(error);
    return 0;
}

int List(const std::vector<std::string>& args) {
    if (!args.empty()) return Usage("list takes no arguments");
    const std::string dir = sim::SimulatorDir();
    std::printf("%s\n", dir.c_str());
    int index = 0;
    for (const std::string& name : sim::ImageNames(dir)) {
        std::string error;
        if (sim::LoadImage(dir + "/" + name, error))
            std::printf("  %d  %s\n", index++, name.c_str());
        else
            std::printf("  -  %s (damaged, passed over: %s)\n", name.c_str(), error.c_str());
    }
    return 0;
}

int Fault(const std::vector<std::string>& args) {
    Flags f;
    std::string error;
    if (!SplitFlags(args, {"--op", "--address", "--nth", "--drop-after", "--unplug-after"},
                    {"--no-magic", "--clear"}, f, error))
        return Usage("fault: " + error);
    if (f.positional.size() != 1) return Usage("fault needs exactly one FILE");
    if (f.values.empty())
        return Usage(
            "fault needs at least one of --op, --address, --nth, --no-magic, --drop-after, "
            "--unplug-after, --clear");

    sim::FaultRule rule;
    bool addRule = false;
    std::optional<std::uint32_t> dropAfter;
    std::optional<std::uint32_t> unplugAfter;
    for (const auto& [name, value] : f.values) {
        if (name == "--op") {
            std::int32_t op = 0;
            if (!ParseOpcode(value, op)) return Usage("--op: unknown operation '" + value + "'");
            rule.opcode = op;
            addRule = true;
        } else if (name == "--address") {
            std::uint32_t address = 0;
            if (!ParseAddress(value, address))
                return Usage("--address: bad address '" + value + "'");
            rule.address = address;
            addRule = true;
        } else if (name == "--nth") {
            if (!ParseRange(value, 1, 0xFFFFFFFFLL, rule.nth))
                return Usage("--nth must be a transfer number from 1, not '" + value + "'");
            addRule = true;
        } else if (name == "--drop-after") {
            std::uint32_t n = 0;
            if (!ParseRange(value, 0, 0xFFFFFFFFLL, n))
                return Usage("--drop-after must be a number of transfers, not '" + value + "'");
            dropAfter = n;
        } else if (name == "--unplug-after") {
            std::uint32_t n = 0;
            if (!ParseRange(value, 0, 0xFFFFFFFFLL, n))
                return Usage("--unplug-after must be a number of transfers, not '" + value + "'");
            unplugAfter = n;
        }
    }
    const bool ok = sim::ModifyImage(
        f.positional[0],
        [&](sim::Image& image, std::string& why) {
            if (f.values.count("--clear")) image.faults = sim::Faults{};
            if (f.values.count("--no-magic")) image.faults.noMagic = true;
            if (dropAfter) image.faults.dropAfter = dropAfter;
            if (unplugAfter) image.faults.unplugAfter = unplugAfter;
            if (addRule) {
                if (image.faults.rules.size() >= sim::kMaxFaultRules) {
                    why = "an image holds at most 8 fault rules; use --clear first";
                    return false;
                }
                image.faults.rules.push_back(rule);
            }
            return true;
        },
        error);
    return ok ? 0 : Failure(error);
}

int Poke(const std::vector<std::string>& args) {
    if (args.size() < 4) return Usage("poke needs FILE AREA OFFSET HEX...");
    std::uint32_t offset = 0;
    if (!ParseInteger(std::string_view(args[2]), offset))
        return Usage("poke: bad offset '" + args[2] + "'");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 3; i < args.size(); ++i)
        if (!ParseHexBytes(args[i], bytes)) return Usage("poke: bad hex bytes '" + args[i] + "'");
    const std::string area = args[1];
    if (area != "settings" && area != "directory" && area != "note" && area != "header" &&
        area != "memory")
        return Usage("poke: unknown area '" + area +
                     "' (settings, directory, note, header or memory)");
    std::string error;
    const bool ok = sim::ModifyImage(
        args[0],
        [&](sim::Image& image, std::string& why) {
            return sim::PokeArea(image, area, offset, bytes, why);
        },
        error);
    return ok ? 0 : Failure(error);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (!args.empty() && (args.front() == "--help" || args.front() == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "create") return Create(args);
    if (command == "show") return Show(args);
    if (command == "plug") return Plug(args);
    if (command == "unplug") return Unplug(args);
    if (command == "list") return List(args);
    if (command == "fault") return Fault(args);
    if (command == "poke") return Poke(args);
    return Usage("unknown command '" + command + "'");
}
