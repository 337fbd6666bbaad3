// How a simulated logger answers the device library's transfers: which requests it serves,
// what it answers, what a write changes, and which transfers a fault makes fail. Pure rules
// over an image; the library adds the handles and the files.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "simulator/image.h"

namespace sim {

enum class Direction { Read, Write };

struct Request {
    Direction direction = Direction::Read;
    std::int32_t opcode = 0;
    std::uint32_t address = 0;
    std::int32_t length = 0;
};

// What one open has done so far: every transfer as (opcode, address), oldest first.
struct OpenState {
    std::vector<std::pair<std::int32_t, std::uint32_t>> transfers;
};

// Records the transfer in state, then tells whether a fault makes it fail.
bool FaultHits(const Faults& faults, OpenState& state, const Request& request);
// Whether the logger is to be pulled out now: more transfers than unplugAfter in this open.
bool UnplugDue(const Faults& faults, const OpenState& state);

// True when [address, address + length) lies in a sample range the logger's type maps.
bool IsMappedSampleRange(LoggerType type, std::uint32_t address, std::uint32_t length);

// Fills out (request.length bytes) with the answer; false when the logger does not serve
// the request (wrong opcode for the direction, length or address).
bool AnswerRead(const Image& image, const Request& request, std::span<std::uint8_t> out);

// Applies a write; false, changing nothing, when the logger does not serve the request.
bool AcceptWrite(Image& image, const Request& request, std::span<const std::uint8_t> in);

}  // namespace sim
