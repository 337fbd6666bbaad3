#include "device/logger_session.h"

#include "platform/library.h"

namespace device {

bool LoggerSession::Open(std::int32_t index) {
    Close();
    if (!m_api.bound()) return false;
    m_hDevice = m_api.findDevice(kVendor, kProduct, index);
    return m_hDevice != 0;
}

void LoggerSession::Close() {
    if (m_hDevice != 0) platform::CloseHandle(m_hDevice);
    m_hDevice = 0;
}

bool LoggerSession::ReadSettings(SettingsBytes& block) const {
    return m_api.sendHReadData(m_hDevice, OP_READ_SETTINGS, block.data(), kSettingsLength, 0) != 0;
}

bool LoggerSession::WriteSettings(const SettingsBytes& block) const {
    return m_api.sendHWriteData(m_hDevice, OP_WRITE_SETTINGS, block.data(), kSettingsLength, 0) !=
           0;
}

bool LoggerSession::ReadMemory(std::uint32_t address, std::span<std::uint8_t> into) const {
    return m_api.sendHReadData(m_hDevice, OP_READ_MEMORY, into.data(),
                               static_cast<std::int32_t>(into.size()), address) != 0;
}

bool LoggerSession::WriteMemory(std::uint32_t address, std::span<const std::uint8_t> from) const {
    return m_api.sendHWriteData(m_hDevice, OP_WRITE_MEMORY, from.data(),
                                static_cast<std::int32_t>(from.size()), address) != 0;
}

}  // namespace device
