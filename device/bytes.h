// Little-endian field access for the logger's memory areas. Callers check the buffer size
// before reading; these helpers only assemble bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace device {

inline std::uint16_t ReadU16Le(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

inline std::int16_t ReadS16Le(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::int16_t>(ReadU16Le(b, off));
}

inline void WriteU16Le(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v & 0xFF);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void WriteS16Le(std::span<std::uint8_t> b, std::size_t off, std::int16_t v) {
    WriteU16Le(b, off, static_cast<std::uint16_t>(v));
}

inline std::uint32_t ReadU32Le(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint32_t>(ReadU16Le(b, off)) |
           (static_cast<std::uint32_t>(ReadU16Le(b, off + 2)) << 16);
}

inline void WriteU32Le(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
    WriteU16Le(b, off, static_cast<std::uint16_t>(v & 0xFFFF));
    WriteU16Le(b, off + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace device
