#include "tests/support/sim_logger.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace testing_support {

SimFolder::SimFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    m_path = pattern;
    ::setenv("SCSI_SIM_DIR", m_path.c_str(), 1);
}

SimFolder::~SimFolder() {
    if (m_path.empty()) return;
    ::unsetenv("SCSI_SIM_DIR");
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

SimLibrary::SimLibrary(const std::string& fullPath) {
    m_module = platform::LoadLibrary(fullPath);
    if (!m_module) return;
    api.findDevice = reinterpret_cast<device::FindDeviceFn>(
        platform::GetProcAddress(m_module, device::kFindDeviceName));
    api.sendHReadData = reinterpret_cast<device::SendHReadDataFn>(
        platform::GetProcAddress(m_module, device::kSendHReadDataName));
    api.sendHWriteData = reinterpret_cast<device::SendHWriteDataFn>(
        platform::GetProcAddress(m_module, device::kSendHWriteDataName));
}

SimLibrary::~SimLibrary() {
    if (m_module) platform::FreeLibrary(m_module);
}

std::optional<sim::Image> PlugLogger(const std::string& folder, const sim::LoggerOptions& options,
                                     const sim::Faults& faults, std::string& error,
                                     const std::string& name) {
    auto image = sim::CreateLogger(options, error);
    if (!image) return std::nullopt;
    image->faults = faults;
    if (!sim::PlugImage(*image, folder, name, error)) return std::nullopt;
    return image;
}

sim::LoggerType SimType(device::DeviceType type) {
    switch (type) {
        case device::DeviceType::Disposable:
            return sim::LoggerType::Disposable;
        case device::DeviceType::RepetitiveTI:
            return sim::LoggerType::RepetitiveTI;
        case device::DeviceType::RepetitiveT:
            return sim::LoggerType::RepetitiveT;
        case device::DeviceType::RepetitiveTH:
            break;
    }
    return sim::LoggerType::RepetitiveTH;
}

sim::Language SimLanguage(device::Language language) {
    return language == device::Language::Chinese ? sim::Language::Chinese : sim::Language::English;
}

sim::Time SimTime(const device::LoggerTime& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace testing_support
