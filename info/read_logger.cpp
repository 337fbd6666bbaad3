#include "info/read_logger.h"

#include <array>

#include "device/logger_session.h"
#include "info/device_texts.h"
#include "platform/message_box.h"

namespace info {

ReadStatus ReadLogger(DeviceRecord& record, const device::DeviceApi& api, ReadMode mode,
                      const ReadHooks& hooks) {
    const bool interactive = mode == ReadMode::Interactive;
    device::SettingsBytes settings{};
    std::array<std::uint8_t, device::kNoteReadLength> note{};

    // Entry points that were never bound count as a logger that cannot be opened.
    device::LoggerSession logger(api);
    if (!logger.Open()) {
        if (interactive) platform::ShowMessage(ReadStatusMessage(ReadStatus::OpenFailed));
        return ReadStatus::OpenFailed;
    }
    // After the open every failure is told first, while the logger is still held, and the
    // handle is closed once the box is dismissed (when the holder goes out of scope).
    const auto fail = [interactive](ReadStatus status) {
        if (interactive) platform::ShowMessage(ReadStatusMessage(status));
        return status;
    };

    if (!logger.ReadSettings(settings)) {
        return fail(ReadStatus::SettingsReadFailed);
    }
    if (!hooks.alreadyDecoded || !hooks.alreadyDecoded(settings)) {
        const auto block = device::DecodeSettingsBlock(settings);
        if (!block) return fail(ReadStatus::NoMagic);
        DecodeIntoRecord(record, *block,
                         interactive ? DecodeVariant::PageRead : DecodeVariant::Refresh,
                         hooks.applyPageLabels);
    }

    if (!logger.ReadMemory(device::kNoteAreaAddress, note)) {
        return fail(ReadStatus::NoteReadFailed);
    }
    logger.Close();

    record.m_strDeviceNote = NoteText(note);
    if (hooks.transferToControls) hooks.transferToControls();
    if (interactive) platform::ShowMessage(ReadStatusMessage(ReadStatus::Ok));
    return ReadStatus::Ok;
}

}  // namespace info
