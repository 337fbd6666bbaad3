#include "simulator/serve.h"

#include <algorithm>

#include "device/contract.h"

namespace sim {
namespace {

struct Range {
    std::uint32_t begin;
    std::uint32_t end;  // one past the last byte
};

// The sample ranges a page read may touch. A temperature/humidity logger's two
// continuations lie back to back, so one range covers both.
constexpr Range kLowTemperature{0, 14400};
constexpr Range kLowTemperatureTH{0, 7200};
constexpr Range kLowHumidityTH{7424, 7424 + 7200};
constexpr Range kHighTemperature{kHighMemoryBase, kHighMemoryBase + kHighMemorySize};
constexpr Range kHighTH{kHighMemoryBase, kHumidityHighBase + kHumidityHighSize};
static_assert(kHighTH.end <= kHighTemperature.end, "the continuations fit high memory");

bool Within(const Range& r, std::uint64_t address, std::uint64_t length) {
    return address >= r.begin && address + length <= r.end;
}

bool Matches(const FaultRule& rule, std::int32_t opcode, std::uint32_t address) {
    return (!rule.opcode || *rule.opcode == opcode) && (!rule.address || *rule.address == address);
}

}  // namespace

bool FaultHits(const Faults& faults, OpenState& state, const Request& request) {
    state.transfers.emplace_back(request.opcode, request.address);
    if (faults.dropAfter && state.transfers.size() > *faults.dropAfter) return true;
    for (const FaultRule& rule : faults.rules) {
        if (!Matches(rule, request.opcode, request.address)) continue;
        if (rule.nth == 0) return true;
        const auto count =
            std::count_if(state.transfers.begin(), state.transfers.end(),
                          [&](const auto& t) { return Matches(rule, t.first, t.second); });
        if (static_cast<std::uint64_t>(count) == rule.nth) return true;
    }
    return false;
}

bool IsMappedSampleRange(device::DeviceType type, std::uint32_t address, std::uint32_t length) {
    if (type == device::DeviceType::RepetitiveTH)
        return Within(kLowTemperatureTH, address, length) ||
               Within(kLowHumidityTH, address, length) || Within(kHighTH, address, length);
    return Within(kLowTemperature, address, length) || Within(kHighTemperature, address, length);
}

bool AnswerRead(const Image& image, const Request& r, std::span<std::uint8_t> out) {
    if (r.direction != Direction::Read || r.length < 0 ||
        out.size() != static_cast<std::size_t>(r.length))
        return false;
    if (r.opcode == device::OP_READ_SETTINGS) {
        if (r.length != device::kSettingsLength || r.address != 0) return false;
        device::SettingsBytes answer = image.SettingsAnswer();
        if (image.faults.noMagic) {
            answer[device::settings_offset::kMagic0] = 0;
            answer[device::settings_offset::kMagic1] = 0;
        }
        std::copy(answer.begin(), answer.end(), out.begin());
        return true;
    }
    if (r.opcode != device::OP_READ_MEMORY) return false;
    switch (r.address) {
        case device::kDirectorySectorAddress:
            if (r.length != device::kAreaLength) return false;
            std::copy(image.directory.begin(), image.directory.end(), out.begin());
            return true;
        case device::kNoteAreaAddress:
            if (r.length != device::kAreaLength && r.length != device::kNoteReadLength)
                return false;
            std::copy_n(image.note.begin(), r.length, out.begin());
            return true;
        case device::kHistoryHeaderAddress:
            if (r.length != device::kHistoryHeaderLength) return false;
            return image.ReadMemory(r.address, out);
        default:
            break;
    }
    if (r.length != device::kHistoryPageLength ||
        !IsMappedSampleRange(image.deviceType(), r.address, device::kHistoryPageLength))
        return false;
    return image.ReadMemory(r.address, out);
}

bool AcceptWrite(Image& image, const Request& r, std::span<const std::uint8_t> in) {
    if (r.direction != Direction::Write || r.length < 0 ||
        in.size() != static_cast<std::size_t>(r.length))
        return false;
    if (r.opcode == device::OP_WRITE_SETTINGS) {
        if (r.length != device::kSettingsLength || r.address != 0) return false;
        // Bytes 0-28 are the settings; byte 29 is the time zone, which the logger keeps apart
        // from the device flags it answers there.
        std::copy_n(in.begin(), device::settings_offset::kFlags, image.settings.begin());
        image.lastTimeZone = in[device::settings_offset::kFlags];
        return true;
    }
    if (r.opcode != device::OP_WRITE_MEMORY || r.length != device::kAreaLength) return false;
    if (r.address == device::kDirectorySectorAddress) {
        std::copy(in.begin(), in.end(), image.directory.begin());
        return true;
    }
    if (r.address == device::kNoteAreaAddress) {
        std::copy(in.begin(), in.end(), image.note.begin());
        return true;
    }
    return false;
}

}  // namespace sim
