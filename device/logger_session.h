// One session with a logger: open it through the bound entry points, make transfers, and close
// the handle on every path (the destructor closes what is still open). Every front end (the
// window's operations, the command line, the graph window) reaches the logger through this
// class; the order of the transfers is each operation's own.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/contract.h"
#include "device/settings_block.h"

namespace device {

// How one read-modify-write of a 512-byte area ended.
enum class AreaUpdate { Ok, ReadFailed, WriteFailed, VerifyReadFailed, Mismatch };

using AreaBytes = std::array<std::uint8_t, kAreaLength>;

// The lowest handle a logger can have: 0 is "no logger", 1 and 2 are standard streams.
inline constexpr DeviceHandle kFirstDeviceHandle = 3;

class LoggerSession {
  public:
    explicit LoggerSession(const DeviceApi& api) : m_api(api) {}
    LoggerSession(const LoggerSession&) = delete;
    LoggerSession& operator=(const LoggerSession&) = delete;
    ~LoggerSession() { Close(); }

    // Opens the logger at index (0: the first one present); false when the entry points are not
    // bound or the library answers no logger, or a handle below kFirstDeviceHandle, which is
    // refused and left open. Closes an earlier handle first.
    bool Open(std::int32_t index = 0);
    void Close();
    bool IsOpen() const { return m_hDevice != 0; }

    // The 30 bytes as the logger answers them (byte 29: the device flags).
    bool ReadSettings(SettingsBytes& block) const;
    // The 30 bytes to send (byte 29: the time zone).
    bool WriteSettings(const SettingsBytes& block) const;

    // A memory read of into.size() bytes at address, in one transfer.
    bool ReadMemory(std::uint32_t address, std::span<std::uint8_t> into) const;
    bool WriteMemory(std::uint32_t address, std::span<const std::uint8_t> from) const;

    // Read the whole 512-byte area, let change() alter it, write it back, read it again and
    // compare. The first failing step ends it.
    template <typename Change>
    AreaUpdate UpdateArea(std::uint32_t address, Change change) const {
        AreaBytes written{};
        if (!ReadMemory(address, written)) return AreaUpdate::ReadFailed;
        change(written);
        if (!WriteMemory(address, written)) return AreaUpdate::WriteFailed;
        AreaBytes readBack{};
        if (!ReadMemory(address, readBack)) return AreaUpdate::VerifyReadFailed;
        return written == readBack ? AreaUpdate::Ok : AreaUpdate::Mismatch;
    }

  private:
    const DeviceApi& m_api;
    DeviceHandle m_hDevice = 0;
};

}  // namespace device
