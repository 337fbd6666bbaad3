#include "config/set_command.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/set_rules.h"
#include "device/directory_sector.h"
#include "device/logger_session.h"
#include "platform/code_page.h"
#include "platform/message_box.h"

namespace config {
namespace {

using Area = std::array<std::uint8_t, device::kAreaSize>;

// Shows the status's text and ends the run with it.
SetStatus Fail(SetStatus status) {
    platform::ShowMessage(std::string(ops::MessageOf(status)));
    return status;
}

// Read, change, write, read again, compare: the directory sector and the note area alike.
struct AreaStep {
    std::uint32_t address;
    SetStatus readFailed, writeFailed, verifyReadFailed, different;
};

constexpr AreaStep kDirectoryStep{device::kDirectorySectorAddress, SetStatus::DirectoryReadFailed,
                                  SetStatus::DirectoryWriteFailed,
                                  SetStatus::DirectoryVerifyReadFailed,
                                  SetStatus::DirectoryMismatch};

constexpr AreaStep kNoteStep{device::kNoteAreaAddress, SetStatus::NoteAreaReadFailed,
                             SetStatus::NoteAreaWriteFailed, SetStatus::NoteAreaVerifyReadFailed,
                             SetStatus::NoteAreaMismatch};

template <typename Change>
SetStatus UpdateArea(const device::LoggerSession& logger, const AreaStep& step, Change change) {
    switch (logger.UpdateArea(step.address, change)) {
        case device::AreaUpdate::Ok:
            return SetStatus::Ok;
        case device::AreaUpdate::ReadFailed:
            return Fail(step.readFailed);
        case device::AreaUpdate::WriteFailed:
            return Fail(step.writeFailed);
        case device::AreaUpdate::VerifyReadFailed:
            return Fail(step.verifyReadFailed);
        case device::AreaUpdate::Mismatch:
            break;
    }
    return Fail(step.different);
}

}  // namespace

SetStatus RunSet(const device::DeviceApi& api, const SetInputs& inputs, std::int32_t index) {
    if (!api.bound()) return Fail(SetStatus::NoLibrary);

    // The note travels in the ANSI code page: at most 40 bytes, 20 Chinese characters.
    const std::vector<std::uint8_t> note = platform::WideToAnsi(inputs.note);
    if (note.size() > device::kNoteMaxBytes) {
        return Fail(SetStatus::NoteTooLong);
    }
    if (note.empty() && !inputs.note.empty()) {
        return Fail(SetStatus::NoteConversionFailed);
    }

    // Every failure from here on shows its box while the logger is still open; the handle is
    // closed when the run leaves, or earlier on success, before "OK!".
    device::LoggerSession logger(api);
    if (!logger.Open(index)) return Fail(SetStatus::OpenFailed);

    // Used as it comes: the type selects the rules, the serial is written back unchanged.
    device::SettingsBytes read{};
    if (!logger.ReadSettings(read)) {
        return Fail(SetStatus::SettingsReadFailed);
    }
    const auto type = device::DeviceTypeOf(read[device::settings_offset::kFlags]);
    if (const auto refusal = FirstRefusal(inputs.entries, type)) {
        platform::ShowMessage(*refusal);  // the check's own text
        return SetStatus::Refused;
    }

    const device::SettingsBytes sent = device::BuildSettingsBlock(inputs.entries, read);
    if (!logger.WriteSettings(sent)) {
        return Fail(SetStatus::SettingsWriteFailed);
    }
    if (!logger.ReadSettings(read)) {
        return Fail(SetStatus::SettingsVerifyReadFailed);
    }
    if (!device::SettingsMatch(sent, read)) {
        return Fail(SetStatus::SettingsMismatch);
    }

    // Named after the serial of the block read back, which the comparison has just vouched for.
    device::SerialDigits serial{};
    std::copy_n(read.begin() + device::settings_offset::kSerial, serial.size(), serial.begin());
    SetStatus status = UpdateArea(logger, kDirectoryStep, [&serial](Area& sector) {
        device::ApplySerialNames(sector, serial);
    });
    if (status != SetStatus::Ok) return status;

    // The note fits: its length was checked before the logger was opened.
    status = UpdateArea(logger, kNoteStep, [&note](Area& area) { device::ApplyNote(area, note); });
    if (status != SetStatus::Ok) return status;

    logger.Close();
    platform::ShowMessage(std::string(ops::MessageOf(SetStatus::Ok)));
    return SetStatus::Ok;
}

}  // namespace config
