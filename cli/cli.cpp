#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "device/logger_session.h"
#include "info/device_texts.h"
#include "ops/messages.h"
#include "platform/paths.h"
#include "platform/replace_file.h"

namespace cli {

Context::~Context() {
    if (m_hDeviceLibrary != nullptr) platform::FreeLibrary(m_hDeviceLibrary);
}

const device::DeviceApi* Context::Api() {
    if (!m_bTried) {
        m_bTried = true;
        m_hDeviceLibrary =
            platform::LoadLibrary(platform::GetModuleDirPath(device::kLibraryFileName));
        if (m_hDeviceLibrary != nullptr) {
            m_api.findDevice = reinterpret_cast<device::FindDeviceFn>(
                platform::GetProcAddress(m_hDeviceLibrary, device::kFindDeviceName));
            m_api.sendHReadData = reinterpret_cast<device::SendHReadDataFn>(
                platform::GetProcAddress(m_hDeviceLibrary, device::kSendHReadDataName));
            m_api.sendHWriteData = reinterpret_cast<device::SendHWriteDataFn>(
                platform::GetProcAddress(m_hDeviceLibrary, device::kSendHWriteDataName));
        }
    }
    if (!m_api.bound()) {
        PrintError(kLibraryMissingMessage);
        return nullptr;
    }
    return &m_api;
}

namespace {

void PrintLine(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

namespace {
std::vector<std::string>* g_errorLines = nullptr;  // set while an ErrorLines lives
}  // namespace

void PrintOut(std::string_view line) { PrintLine(stdout, line); }
// Messages carry texts of servers, archives and loggers: all of it reaches the terminal made safe.
void PrintError(std::string_view line) {
    if (g_errorLines != nullptr) {
        g_errorLines->push_back(Printable(std::string(line)));
        return;
    }
    PrintLine(stderr, Printable(std::string(line)));
}

ErrorLines::ErrorLines() { g_errorLines = &m_lines; }

ErrorLines::~ErrorLines() { g_errorLines = nullptr; }

std::string ErrorLines::Take() {
    std::string joined;
    for (const std::string& line : std::exchange(m_lines, {}))
        joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

BoxLines::BoxLines(Mode mode, std::FILE* stream) {
    if (mode == Mode::Immediate) {
        m_previous = platform::SetMessageBoxPresenter(
            [stream](const platform::MessageBoxRequest& box) { PrintLine(stream, box.text); });
    } else {
        m_previous = platform::SetMessageBoxPresenter(
            [this](const platform::MessageBoxRequest& box) { m_texts.push_back(box.text); });
    }
}

BoxLines::~BoxLines() { platform::SetMessageBoxPresenter(std::move(m_previous)); }

std::vector<std::string> BoxLines::Take() { return std::exchange(m_texts, {}); }

std::vector<FoundLogger> FindLoggers(const device::DeviceApi& api) {
    std::vector<FoundLogger> found;
    for (std::int32_t index = 0; index < INT32_MAX; ++index) {
        device::LoggerSession logger(api);
        if (!logger.Open(index)) break;
        FoundLogger entry;
        entry.index = index;
        device::SettingsBytes block{};
        if (!logger.ReadSettings(block)) {
            entry.failure = std::string(ops::MessageOf(ops::ReadStatus::SettingsReadFailed));
        } else if (!(entry.settings = device::DecodeSettingsBlock(block))) {
            entry.failure = std::string(ops::MessageOf(ops::ReadStatus::NoMagic));
        }
        found.push_back(std::move(entry));
    }
    return found;
}

std::string LoggerName(const FoundLogger& logger) {
    if (!logger.settings) return "#" + std::to_string(logger.index);
    return device::SerialText(logger.settings->serialDigits);
}

std::optional<std::int32_t> ChosenIndex(const device::DeviceApi& api, const LoggerChoice& choice,
                                        int& status) {
    if (choice.serial.empty()) return choice.index;
    const std::optional<device::SerialDigits> wanted = device::ParseSerialText(choice.serial);
    std::vector<std::int32_t> matches;
    for (const FoundLogger& logger : FindLoggers(api)) {
        if (logger.settings && wanted && logger.settings->serialDigits == *wanted) {
            matches.push_back(logger.index);
        }
    }
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
        PrintError("No logger with serial " + Printable(choice.serial) + " is present");
        status = kExitNoLogger;
    } else {
        std::string indexes;
        for (const std::int32_t index : matches) {
            indexes += (indexes.empty() ? "" : ", ") + std::to_string(index);
        }
        PrintError(std::to_string(matches.size()) + " loggers have serial " +
                   Printable(choice.serial) + " (indexes " + indexes +
                   "): choose one with --index");
        status = kExitFailed;
    }
    return std::nullopt;
}

ProgressBar::ProgressBar(std::string label)
    : m_label(std::move(label)), m_bShown(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    if (m_bDrawn) std::fputs("\r\033[K", stderr);
}

void ProgressBar::Update(std::size_t done, std::size_t total) {
    if (!m_bShown || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == m_nLastPercent) return;
    m_nLastPercent = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_label.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
    m_bDrawn = true;
}

bool WriteOutputPieces(
    const std::string& path,
    const std::function<int(const std::function<int(std::string_view)>&)>& produce,
    std::string& error, bool* replaced) {
    std::fflush(stdout);
    std::string reason;
    const auto bytesOf = [&produce](const platform::OutputPieceWriter& write) {
        return produce([&write](std::string_view piece) {
            return write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        });
    };
    if (platform::WriteOutputPieces(OutputPath(path), bytesOf, reason, replaced) == 0) return true;
    error =
        (path == "-" ? std::string("Cannot write to standard output") : "Cannot write " + path) +
        ": " + reason;
    return false;
}

bool WriteOutput(const std::string& path, std::string_view bytes, std::string& error) {
    return WriteOutputPieces(
        path, [bytes](const std::function<int(std::string_view)>& write) { return write(bytes); },
        error);
}

std::string OutputPath(const std::string& path) { return path == "-" ? "/dev/stdout" : path; }

std::string Printable(std::string text) {
    // Walks UTF-8 sequence by sequence: a control character (C0, DEL, C1) or a byte that does
    // not begin a whole valid sequence becomes '?', so that neither a seven-bit escape nor a
    // lone eight-bit one (0x9B) reaches the terminal.
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                                   : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4
                                                            : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) valid = (byte(i + k) & 0xC0) == 0x80;
        if (valid && length == 3) {
            const unsigned char second = byte(i + 1);
            valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0);
        }
        if (valid && length == 4) {
            const unsigned char second = byte(i + 1);
            valid = !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
        }
        if (!valid || (length == 2 && c == 0xC2 && byte(i + 1) <= 0x9F)) {
            out += '?';
            i += valid ? length : 1;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace cli
