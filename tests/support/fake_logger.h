// A logger served by plain static functions behind the three entry points: byte fixtures for
// the settings block, the history header, the note and both series, a log of every call,
// and a fault by call number. The handle is a real descriptor of /dev/null, so a test can see
// whether it has been closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/contract.h"
#include "device/settings_block.h"

namespace fake {

struct Call {
    std::int32_t opcode;
    std::int32_t length;
    std::uint32_t address;
};

struct Logger {
    device::DeviceType type = device::DeviceType::RepetitiveT;
    bool chinese = true;
    std::uint16_t intervalSeconds = 600;
    device::SerialDigits serial{7, 8, 0, 0, 0, 0, 0, 1};
    std::uint8_t recordMarker = 0x55;
    std::int16_t sampleCount = 0;
    device::LoggerTime start{43, 5, 7, 8, 30, 0};
    std::string noteGbk;  // bytes as the logger stores them
    bool openFails = false;
    bool noMagic = false;
    int failCall = -1;      // 0-based number of the SendHReadData call that fails
    int dropOffAfter = -1;  // every call from this number on fails

    // Sample k of each series; temperature 10 * k - 1000 tenths, humidity k % 1000.
    static std::int16_t Temperature(int k) { return static_cast<std::int16_t>(10 * k - 1000); }
    static std::int16_t Humidity(int k) { return static_cast<std::int16_t>(k % 1000); }
};

// Installs a logger (replacing the last one) and clears the log.
void Install(const Logger& logger);
device::DeviceApi Api();
const std::vector<Call>& Calls();
// Number of 200-byte page reads so far.
int PageReads();
// The last handle FindDevice gave out, and whether it is still open.
std::int32_t LastHandle();
bool IsOpen(std::int32_t handle);

// Where a series byte lies in the device address space, written from the layout table
// independently of the program's own address function.
std::uint32_t ExpectedAddress(bool humidity, std::uint32_t offset, bool isTH);

}  // namespace fake
