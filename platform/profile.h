// Profile (INI) files with the rules of the classic profile functions that the settings file
// relies on: section and key names compare without regard to ASCII case, blanks around names
// and values are ignored, and a write replaces one key's line (or adds it) and keeps every
// other line of the file as it was. Texts, paths included, are UTF-8; a file saved in UTF-16
// with a byte-order mark is read as well and written back in UTF-16.
//
// Only a regular file is read, opened without blocking; anything else at the name (a folder, a
// pipe, a device, a file that fails to read) reads as a missing file. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The value of key in section. Reads the whole file each time (unless KeepProfileReads asked
// otherwise); a missing file has no keys.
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
// a file; the owner and mode of the file replaced are kept. Where the folder takes no new file
// (or the owner could not be kept) but the file may be written, it is overwritten in place and
// synced. A symbolic link is written through: the file it leads to is replaced, the link stays.
// A file that exists but may not be written (read-only, unreadable, not a regular file) is left
// as it is. False when the file could not be written; nothing changes then.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);

// Several writes applied in their order to one copy of the file, which then replaces the file
// once: a crash leaves all of them or none.
struct ProfileEntry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};
bool WritePrivateProfileStrings(std::span<const ProfileEntry> entries, const std::string& path);

// For a program that runs one short command (the command line): from now on a file is read once
// and what it held (or that it was missing) is kept for the rest of the process; every write
// through the functions above forgets what was kept, so that the next read sees the file as
// written. A program that runs for long (the window, a watch) never asks, and sees each change
// of the file at its next read. false reads at every call again.
void KeepProfileReads(bool keep = true);

// The leading decimal integer of text as "%d" scans it: blanks, an optional sign, then at
// least one digit. False when there is no number; the value wraps to 32 bits.
bool ScanLeadingInt(std::string_view text, std::int32_t& value);

}  // namespace platform
