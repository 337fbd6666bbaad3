#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace platform {
namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// from_chars takes a leading '-' but no '+'; a '+' is dropped here, and a sign followed by
// another sign is left for from_chars to refuse.
std::string_view DropPlus(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return "+";
    }
    return s;
}

template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
    const std::string_view s = DropPlus(TrimBlanks(text));
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    return ParseWhole<std::int64_t>(text);
}

std::optional<double> ParseDouble(std::string_view text) {
    const std::string_view s = DropPlus(TrimBlanks(text));
    if (s.empty()) return std::nullopt;
    // Only digits, one separator, an exponent and signs may appear: this keeps out "inf",
    // "nan" and hexadecimal forms, which from_chars would otherwise take.
    for (const char c : s) {
        const bool ok =
            (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
        if (!ok) return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string FormatInt(std::int64_t value) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;  // 24 characters hold every 64-bit value
    return std::string(buf, end);
}

std::string FormatDouble(double value) {
    char buf[32];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

}  // namespace platform
