#include "device/logger_session.h"

#include "device/library_owner.h"
#include "platform/library.h"

namespace device {

bool LoggerSession::Open(std::int32_t index) {
    Close();
    if (!m_api.bound()) return false;
    if (m_api.owner) m_api.owner->Acquire();
    const DeviceHandle handle = m_api.findDevice(kVendor, kProduct, index);
    // A handle is a descriptor of its own. One below 3 is the process's standard input, output
    // or error, which a faulty library must not make us close: it counts as no logger.
    if (handle < kFirstDeviceHandle) {
        if (m_api.owner) m_api.owner->Release();
        return false;
    }
    m_hDevice = handle;
    return true;
}

void LoggerSession::Close() {
    if (m_hDevice == 0) return;
    platform::CloseHandle(m_hDevice);
    m_hDevice = 0;
    if (m_api.owner) m_api.owner->Release();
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
