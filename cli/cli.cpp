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

void PrintOut(std::string_view line) { PrintLine(stdout, line); }
void PrintError(std::string_view line) { PrintLine(stderr, line); }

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
    return std::to_string(info::SerialNumber(logger.settings->serialDigits));
}

std::optional<std::int32_t> ChosenIndex(const device::DeviceApi& api, const LoggerChoice& choice,
                                        int& status) {
    if (choice.serial.empty()) return choice.index;
    std::vector<std::int32_t> matches;
    for (const FoundLogger& logger : FindLoggers(api)) {
        if (logger.settings && LoggerName(logger) == choice.serial) matches.push_back(logger.index);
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

bool WriteOutput(const std::string& path, std::string_view bytes, std::string& error) {
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::fflush(stdout);
    std::string reason;
    if (platform::WriteOutputFile(OutputPath(path), data, reason) == 0) return true;
    error =
        (path == "-" ? std::string("Cannot write to standard output") : "Cannot write " + path) +
        ": " + reason;
    return false;
}

std::string OutputPath(const std::string& path) { return path == "-" ? "/dev/stdout" : path; }

std::string Printable(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            text[i] = '?';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            text.replace(i, 2, "?");
        }
    }
    return text;
}

}  // namespace cli
