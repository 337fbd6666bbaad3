#include "tests/support/fake_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "device/bytes.h"
#include "device/history_layout.h"

namespace fake {
namespace {

Logger g_logger;
std::vector<Call> g_calls;
std::int32_t g_lastHandle = 0;

bool IsTH() { return g_logger.type == device::DeviceType::RepetitiveTH; }

device::DeviceHandle FindDevice(const char16_t* vendor, const char16_t* product,
                                std::int32_t index) {
    if (g_logger.openFails) return 0;
    if (std::u16string_view(vendor) != device::kVendor) return 0;
    if (std::u16string_view(product) != device::kProduct || index != 0) return 0;
    g_lastHandle = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return g_lastHandle;
}

// The series byte offset and series of a page address, or false when none lies there.
bool PageAt(std::uint32_t address, bool& humidity, std::uint32_t& offset) {
    const std::uint32_t bytes =
        static_cast<std::uint32_t>(std::max<int>(0, g_logger.sampleCount)) * 2;
    // Whole pages up to the end of each series, as the logger answers them.
    for (std::uint32_t off = 0; off < bytes; off += 200) {
        if (ExpectedAddress(false, off, IsTH()) == address) {
            humidity = false;
            offset = off;
            return true;
        }
        if (IsTH() && ExpectedAddress(true, off, true) == address) {
            humidity = true;
            offset = off;
            return true;
        }
    }
    return false;
}

std::int32_t SendHReadData(device::DeviceHandle handle, std::int32_t opcode, std::uint8_t* buffer,
                           std::int32_t length, std::uint32_t address) {
    const int number = static_cast<int>(g_calls.size());
    g_calls.push_back({opcode, length, address});
    if (handle != g_lastHandle || !IsOpen(handle)) return 0;
    if (number == g_logger.failCall) return 0;
    if (g_logger.dropOffAfter >= 0 && number >= g_logger.dropOffAfter) return 0;
    const std::span<std::uint8_t> out(buffer, static_cast<std::size_t>(length));

    if (opcode == device::OP_READ_SETTINGS && length == 30 && address == 0) {
        std::fill(out.begin(), out.end(), 0);
        if (!g_logger.noMagic) {
            out[0] = 0x5A;
            out[1] = 0xA5;
        }
        device::WriteU16Le(out, 4, 300);
        device::WriteU16Le(out, 6, static_cast<std::uint16_t>(-100));
        device::WriteU16Le(out, 8, 800);
        device::WriteU16Le(out, 10, 200);
        device::WriteU16Le(out, 12, g_logger.intervalSeconds);
        const std::uint8_t clock[6] = {44, 3, 5, 9, 7, 0};
        std::copy(std::begin(clock), std::end(clock), out.begin() + 15);
        std::copy(g_logger.serial.begin(), g_logger.serial.end(), out.begin() + 21);
        out[29] = static_cast<std::uint8_t>((g_logger.chinese ? 0x80 : 0) |
                                            static_cast<std::uint8_t>(g_logger.type));
        return 1;
    }
    if (opcode != device::OP_READ_MEMORY) return 0;
    if (length == 243 && address == 16140) {
        std::fill(out.begin(), out.end(), 0xEE);  // bytes the host does not interpret
        device::HistoryHeader h;
        h.tempMaxTenths = 253;
        h.tempMinTenths = -125;
        h.tempAvgTenths = 100;
        h.tempMktTenths = 120;
        h.humMaxTenths = 453;
        h.humMinTenths = 200;
        h.humAvgTenths = 300;
        h.totalTime = {0, 0, 1, 2, 3, 4};
        h.startTime = g_logger.start;
        h.stopTime = {43, 5, 8, 10, 33, 4};
        h.recordMarker = g_logger.recordMarker;
        h.sampleCount = g_logger.sampleCount;
        device::EncodeHistoryHeader(h, out.first<243>());
        return 1;
    }
    if (length == 40 && address == device::kNoteAreaAddress) {
        std::fill(out.begin(), out.end(), 0);
        std::memcpy(out.data(), g_logger.noteGbk.data(),
                    std::min<std::size_t>(40, g_logger.noteGbk.size()));
        return 1;
    }
    bool humidity = false;
    std::uint32_t offset = 0;
    if (length == 200 && PageAt(address, humidity, offset)) {
        for (std::uint32_t i = 0; i < 200; i += 2) {
            const int k = static_cast<int>((offset + i) / 2);
            device::WriteS16Le(out, i, humidity ? Logger::Humidity(k) : Logger::Temperature(k));
        }
        return 1;
    }
    return 0;
}

std::int32_t SendHWriteData(device::DeviceHandle, std::int32_t, const std::uint8_t*, std::int32_t,
                            std::uint32_t) {
    return 0;
}

}  // namespace

void Install(const Logger& logger) {
    g_logger = logger;
    g_calls.clear();
}

device::DeviceApi Api() { return {&FindDevice, &SendHReadData, &SendHWriteData}; }

const std::vector<Call>& Calls() { return g_calls; }

int PageReads() {
    return static_cast<int>(std::count_if(g_calls.begin(), g_calls.end(),
                                          [](const Call& c) { return c.length == 200; }));
}

std::int32_t LastHandle() { return g_lastHandle; }

bool IsOpen(std::int32_t handle) { return handle > 0 && ::fcntl(handle, F_GETFD) != -1; }

std::uint32_t ExpectedAddress(bool humidity, std::uint32_t offset, bool isTH) {
    if (humidity) return offset < 7200 ? 7424 + offset : 0x21F9200 + (offset - 7200);
    const std::uint32_t split = isTH ? 7200 : 14400;
    return offset < split ? offset : 0x21F5000 + (offset - split);
}

}  // namespace fake
