#include "config/set_command.h"

#include <algorithm>
#include <array>
#include <chrono>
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

// The entries of the fields kept, from the settings block just read, for the checks (which
// see them as the window would have shown them); the bytes themselves are copied into the
// block sent by KeepBytes. A refusal's text when a kept field has no sound value.
std::optional<std::string> TakeKeptFields(const device::SettingsBytes& read, const KeptFields& kept,
                                          std::chrono::steady_clock::time_point readAt,
                                          device::SettingsEntries& entries) {
    const auto block = device::DecodeSettingsBlock(read);
    if (!block) return std::string(ops::MessageOf(ops::ReadStatus::NoMagic));
    const bool fahrenheitNow = block->unit != 0;
    if (kept.unit) {
        entries.unitIndex = block->unit;
    } else if ((entries.unitIndex != 0) != fahrenheitNow && (kept.tempHigh || kept.tempLow)) {
        return std::string(
            "The temperature unit changes: both temperature limits must be given in the new "
            "unit");
    }
    if (kept.tempHigh) entries.tempHigh = block->tempHighTenths / 10.0;
    if (kept.tempLow) entries.tempLow = block->tempLowTenths / 10.0;
    if (kept.humHigh) entries.humHighPercent = block->humHighTenths / 10;
    if (kept.humLow) entries.humLowPercent = block->humLowTenths / 10;
    if (kept.interval) {
        entries.hours = block->intervalSeconds / 3600;
        entries.minutes = block->intervalSeconds % 3600 / 60;
        entries.seconds = block->intervalSeconds % 60;
    }
    if (kept.delay) entries.delayMinutes = block->startDelayMinutes;
    if (kept.clock) {
        device::LoggerTime clock = block->clock;
        if (!device::IsCalendarTime(clock)) {
            return "The logger's clock (" + device::FormatIsoTime(clock) +
                   ") is not a valid date and cannot be kept";
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - readAt);
        device::AddSeconds(clock, static_cast<std::uint32_t>(elapsed.count()));
        entries.clock = device::ClockEntry{1980 + clock.year, clock.month,  clock.day,
                                           clock.hour,        clock.minute, clock.second};
    }
    return std::nullopt;
}

// The bytes of the kept fields, and the unused byte 2, as the logger holds them.
void KeepBytes(const device::SettingsBytes& read, const KeptFields& kept,
               device::SettingsBytes& sent) {
    namespace off = device::settings_offset;
    const auto copy = [&](bool keep, std::size_t at, std::size_t length) {
        if (keep) std::copy_n(read.begin() + at, length, sent.begin() + at);
    };
    copy(true, off::kMagic1 + 1, 1);
    copy(kept.unit, off::kUnit, 1);
    copy(kept.tempHigh, off::kTempHigh, 2);
    copy(kept.tempLow, off::kTempLow, 2);
    copy(kept.humHigh, off::kHumHigh, 2);
    copy(kept.humLow, off::kHumLow, 2);
    copy(kept.interval, off::kInterval, 2);
    copy(kept.delay, off::kStartDelay, 1);
}

}  // namespace

SetStatus RunSet(const device::DeviceApi& api, const SetInputs& inputs, std::int32_t index,
                 SetWritten* written) {
    if (!api.bound()) return Fail(SetStatus::NoLibrary);

    // The note travels in the ANSI code page: at most 40 bytes, 20 Chinese characters.
    const std::vector<std::uint8_t> note = platform::WideToAnsi(inputs.note);
    if (!inputs.kept.note && note.size() > device::kNoteMaxBytes) {
        return Fail(SetStatus::NoteTooLong);
    }
    if (!inputs.kept.note && note.empty() && !inputs.note.empty()) {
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
    const auto readAt = std::chrono::steady_clock::now();
    const auto type = device::DeviceTypeOf(read[device::settings_offset::kFlags]);
    device::SettingsEntries entries = inputs.entries;
    if (inputs.kept.Any()) {
        if (const auto refusal = TakeKeptFields(read, inputs.kept, readAt, entries)) {
            platform::ShowMessage(*refusal);
            return SetStatus::Refused;
        }
    }
    if (const auto refusal = FirstRefusal(entries, type)) {
        platform::ShowMessage(*refusal);  // the check's own text
        return SetStatus::Refused;
    }

    device::SettingsBytes sent = device::BuildSettingsBlock(entries, read);
    if (inputs.kept.Any()) KeepBytes(read, inputs.kept, sent);
    if (written != nullptr) {
        written->before = read;
        written->settings = sent;
        written->sent = true;
    }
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
    if (!inputs.kept.note) {
        if (written != nullptr) written->note = note;
        status = UpdateArea(logger, kNoteStep, [&note, written](Area& area) {
            if (written != nullptr) written->noteBefore = device::NoteBytes(area);
            device::ApplyNote(area, note);
        });
        if (status != SetStatus::Ok) return status;
    }

    logger.Close();
    platform::ShowMessage(std::string(ops::MessageOf(SetStatus::Ok)));
    return SetStatus::Ok;
}

}  // namespace config
