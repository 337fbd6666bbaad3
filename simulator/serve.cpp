#include "simulator/serve.h"

#include <algorithm>

#include "device/contract.h"

namespace sim {
namespace {

// Whether a page read lies within one part of a series: the part's samples, rounded up to
// whole 200-byte pages, so that the last page of a full record can be read whole.
bool WithinPart(std::uint32_t base, std::uint32_t samples, std::uint64_t address,
                std::uint64_t length) {
    constexpr std::uint64_t kPage = device::kHistoryPageLength;
    const std::uint64_t bytes = (std::uint64_t{samples} * 2 + kPage - 1) / kPage * kPage;
    return address >= base && address + length <= base + bytes;
}

bool WithinSeries(LoggerType type, Series series, std::uint32_t address, std::uint32_t length) {
    const SeriesPlace p = PlaceOf(type, series);
    return WithinPart(p.lowBase, p.lowSamples, address, length) ||
           WithinPart(p.highBase, p.highSamples, address, length);
}

bool Matches(const FaultRule& rule, std::int32_t opcode, std::uint32_t address) {
    return (!rule.opcode || *rule.opcode == opcode) && (!rule.address || *rule.address == address);
}

}  // namespace

bool FaultHits(const Faults& faults, OpenState& state, const Request& request) {
    state.transfers.emplace_back(request.opcode, request.address);
    if (faults.dropAfter && state.transfers.size() > *faults.dropAfter) return true;
    if (UnplugDue(faults, state)) return true;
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

bool UnplugDue(const Faults& faults, const OpenState& state) {
    return faults.unplugAfter && state.transfers.size() > *faults.unplugAfter;
}

bool IsMappedSampleRange(LoggerType type, std::uint32_t address, std::uint32_t length) {
    return WithinSeries(type, Series::Temperature, address, length) ||
           (type == LoggerType::RepetitiveTH &&
            WithinSeries(type, Series::Humidity, address, length));
}

bool AnswerRead(const Image& image, const Request& r, std::span<std::uint8_t> out) {
    if (r.direction != Direction::Read || r.length < 0 ||
        out.size() != static_cast<std::size_t>(r.length))
        return false;
    if (r.opcode == device::OP_READ_SETTINGS) {
        if (r.length != device::kSettingsLength || r.address != 0) return false;
        SettingsBlock answer = image.SettingsAnswer();
        if (image.faults.noMagic) {
            answer[settings_at::kMagic] = 0;
            answer[settings_at::kMagic + 1] = 0;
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
        image.WriteSettings(in);
        image.lastTimeZone = in[settings_at::kFlags];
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
