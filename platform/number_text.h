// Numbers as the dialog fields show and accept them, independent of the process locale: a
// German desktop still shows 25.5, never 25,5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A whole decimal number with an optional sign and blanks (spaces, tabs) around it. nullopt
// for anything else, an empty text included, and for a number outside the 64-bit range.
std::optional<std::int64_t> ParseInt64(std::string_view text);

// A finite decimal number ("25.5", "-10", "1e3", ".5") with an optional sign and blanks
// around it. The separator is always '.'; infinities and NaN are refused.
std::optional<double> ParseDouble(std::string_view text);

std::string FormatInt(std::int64_t value);

// The shortest form with up to 15 significant digits, as "%.15g" prints it: 25.5, -10, 0,
// 1e+20.
std::string FormatDouble(double value);

}  // namespace platform
