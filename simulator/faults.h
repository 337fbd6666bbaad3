// Faults a simulated logger can be given for tests: transfers that fail, settings reads
// without the magic bytes, a logger that drops off the bus. Kept in its image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

inline constexpr std::size_t kMaxFaultRules = 8;

// Makes matching transfers fail. Unset criteria match every transfer.
struct FaultRule {
    std::optional<std::int32_t> opcode;
    std::optional<std::uint32_t> address;
    // 0: every matching transfer fails; N: only the N-th matching transfer of an open (from 1).
    std::uint32_t nth = 0;
    bool operator==(const FaultRule&) const = default;
};

struct Faults {
    std::vector<FaultRule> rules;
    bool noMagic = false;                    // settings reads answer with bytes 0-1 cleared
    std::optional<std::uint32_t> dropAfter;  // after N transfers of an open, every one fails
    // After N transfers of an open the logger is pulled out: its image leaves the folder, as a
    // plug pulled during a download (plugging it in again brings it back).
    std::optional<std::uint32_t> unplugAfter;
    bool any() const {
        return !rules.empty() || noMagic || dropAfter.has_value() || unplugAfter.has_value();
    }
    bool operator==(const Faults&) const = default;
};

}  // namespace sim
