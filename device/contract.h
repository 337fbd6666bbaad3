// The device library's contract: three C entry points, four operation codes and the
// addresses of the logger's memory areas. Both the program and our simulated library
// include this header.
#pragma once

#include <cstdint>

namespace device {

// A handle of 0 means no logger could be opened.
using DeviceHandle = std::int32_t;

extern "C" {
using FindDeviceFn = DeviceHandle (*)(const char16_t* vendor, const char16_t* product,
                                      std::int32_t index);
// Both return nonzero on success and 0 on failure.
using SendHReadDataFn = std::int32_t (*)(DeviceHandle handle, std::int32_t opcode,
                                         std::uint8_t* buffer, std::int32_t length,
                                         std::uint32_t address);
using SendHWriteDataFn = std::int32_t (*)(DeviceHandle handle, std::int32_t opcode,
                                          const std::uint8_t* buffer, std::int32_t length,
                                          std::uint32_t address);
}

inline constexpr const char* kFindDeviceName = "FindDevice";
inline constexpr const char* kSendHReadDataName = "SendHReadData";
inline constexpr const char* kSendHWriteDataName = "SendHWriteData";
inline constexpr const char* kLibraryFileName = "SCSI.dll";

inline constexpr char16_t kVendor[] = u"Zuvrak";
inline constexpr char16_t kProduct[] = u"Zovurerozi";

inline constexpr std::int32_t OP_READ_SETTINGS = 254;   // SendHReadData, 30 bytes, address 0
inline constexpr std::int32_t OP_WRITE_SETTINGS = 239;  // SendHWriteData, 30 bytes, address 0
inline constexpr std::int32_t OP_READ_MEMORY = 253;     // SendHReadData, 40/200/243/512 bytes
inline constexpr std::int32_t OP_WRITE_MEMORY = 223;    // SendHWriteData, 512 bytes

inline constexpr std::uint32_t kDirectorySectorAddress = 0x1002000;  // "media 1"
inline constexpr std::uint32_t kNoteAreaAddress = 0x1003000;         // "media 2"
inline constexpr std::uint32_t kHistoryHeaderAddress = 16140;        // 0x3F0C

// The sizes of the areas, the one place they are written down: the codecs' sizes
// (kSettingsBlockSize, kAreaSize, kNoteMaxBytes, header_offset::kSize) are these.
inline constexpr std::int32_t kSettingsLength = 30;
inline constexpr std::int32_t kAreaLength = 512;     // directory sector, note area
inline constexpr std::int32_t kNoteReadLength = 40;  // the note as readers take it
inline constexpr std::int32_t kHistoryHeaderLength = 243;
inline constexpr std::int32_t kHistoryPageLength = 200;

}  // namespace device

namespace device {

// The three bound entry points, as the main dialog hands them to the pages.
class LibraryOwner;

struct DeviceApi {
    FindDeviceFn findDevice = nullptr;
    SendHReadDataFn sendHReadData = nullptr;
    SendHWriteDataFn sendHWriteData = nullptr;
    // Where a process calls the library from more than one thread, its owner: every session
    // holds it from open to close (device/library_owner.h). Null: calls from one thread only.
    LibraryOwner* owner = nullptr;

    bool bound() const { return findDevice && sendHReadData && sendHWriteData; }
    DeviceHandle Open() const { return findDevice(kVendor, kProduct, 0); }
};

}  // namespace device
