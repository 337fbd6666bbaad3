// Profile (INI) files with the rules of the classic profile functions that the settings file
// relies on: section and key names compare without regard to ASCII case, blanks around names
// and values are ignored, and a write replaces one key's line (or adds it) and keeps every
// other line of the file as it was. Texts, paths included, are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The value of key in section. Reads the whole file each time; a missing file has no keys.
struct ProfileLookup {
    bool found = false;
    std::string value;  // surrounding blanks and one pair of matching quotes removed
};
ProfileLookup ReadProfileValue(std::string_view section, std::string_view key,
                               const std::string& path);

// GetPrivateProfileStringW: the key's value, or defaultValue when the key (or the file) is
// missing, cut to at most bufferChars - 1 UTF-16 units as a buffer of that size would hold
// it (never inside a character). A bufferChars of 0 gives "".
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferChars,
                                    const std::string& path);

// GetPrivateProfileIntW: the leading decimal number of the value (blanks and a sign allowed
// before it, anything after it ignored), wrapping as a 32-bit unsigned sum would; 0 when the
// value does not begin with a number; defaultValue when the key is missing or empty.
std::uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue, const std::string& path);

// WritePrivateProfileStringW with a value: sets key=value in section, adding the section at
// the end of the file and the key at the end of its section when they are missing. The file
// is written to a temporary file beside it and renamed over it, so a crash never leaves half
// a file. False when the file could not be written; nothing changes then.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);

// The leading decimal integer of text as "%d" scans it: blanks, an optional sign, then at
// least one digit. False when there is no number; the value wraps to 32 bits.
bool ScanLeadingInt(std::string_view text, std::int32_t& value);

}  // namespace platform
