// One opened logger: the handle FindDevice returned, the transfers through the bound entry
// points, and CloseHandle when the holder goes out of scope. A caller that shows a failure's
// box before returning thus finds the logger still open behind the box; on success it closes
// the logger itself before telling the outcome.
#pragma once

#include <cstdint>

#include "device/contract.h"
#include "platform/library.h"

namespace platform {

class OpenLogger {
  public:
    explicit OpenLogger(const device::DeviceApi& api) : m_api(api) {}
    OpenLogger(const OpenLogger&) = delete;
    OpenLogger& operator=(const OpenLogger&) = delete;
    ~OpenLogger() { Close(); }

    // Opens the first logger; false when none could be opened (a handle of 0).
    bool Open() {
        Close();
        m_hDevice = m_api.Open();
        return m_hDevice != 0;
    }
    void Close() {
        if (m_hDevice != 0) CloseHandle(m_hDevice);
        m_hDevice = 0;
    }

    bool Read(std::int32_t opcode, std::uint8_t* buffer, std::int32_t length,
              std::uint32_t address) const {
        return m_api.sendHReadData(m_hDevice, opcode, buffer, length, address) != 0;
    }
    bool Write(std::int32_t opcode, const std::uint8_t* buffer, std::int32_t length,
               std::uint32_t address) const {
        return m_api.sendHWriteData(m_hDevice, opcode, buffer, length, address) != 0;
    }

  private:
    const device::DeviceApi& m_api;
    device::DeviceHandle m_hDevice = 0;
};

}  // namespace platform
