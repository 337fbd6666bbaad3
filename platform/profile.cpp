#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// One line of the file: its text without the line end, and the line end as found.
struct Line {
    std::string text;
    std::string end;  // "\r\n", "\n" or "" for a last line without one
};

struct ProfileText {
    bool hasBom = false;
    std::vector<Line> lines;
};

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProfileText Split(std::string_view data) {
    ProfileText text;
    if (data.substr(0, kBom.size()) == kBom) {
        text.hasBom = true;
        data.remove_prefix(kBom.size());
    }
    while (!data.empty()) {
        const auto nl = data.find('\n');
        Line line;
        if (nl == std::string_view::npos) {
            line.text = std::string(data);
            data = {};
        } else {
            std::size_t textEnd = nl;
            if (textEnd > 0 && data[textEnd - 1] == '\r') --textEnd;
            line.text = std::string(data.substr(0, textEnd));
            line.end = std::string(data.substr(textEnd, nl + 1 - textEnd));
            data.remove_prefix(nl + 1);
        }
        text.lines.push_back(std::move(line));
    }
    return text;
}

// "[name]" gives name; nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    const auto close = line.find(']');
    return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

struct KeyLine {
    std::string_view name;
    std::string_view value;
};

// A key line is any line inside a section that is neither blank nor a comment; a line
// without '=' is a key with an empty value.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) return KeyLine{trimmed, {}};
    return KeyLine{Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

struct Position {
    std::optional<std::size_t> section;  // index of the section's header line
    std::optional<std::size_t> key;      // index of the key's line
    std::size_t sectionEnd = 0;          // one past the last key line of the section
};

Position Locate(const ProfileText& text, std::string_view section, std::string_view key) {
    Position pos;
    bool inSection = false;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        const std::string& line = text.lines[i].text;
        if (const auto name = SectionName(line)) {
            if (inSection) break;  // the first section of that name is the one used
            if (EqualsNoCase(*name, section)) {
                inSection = true;
                pos.section = i;
                pos.sectionEnd = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        const auto kl = ParseKeyLine(line);
        if (!kl) continue;
        pos.sectionEnd = i + 1;
        if (!pos.key && EqualsNoCase(kl->name, key)) pos.key = i;
    }
    return pos;
}

// Writes data to a temporary file beside path and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& data) {
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;

    // Keep the mode of the file being replaced; a new file gets the usual 0666 less umask.
    mode_t mode = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Number of UTF-16 units the UTF-8 sequence starting with lead byte c takes.
std::size_t Utf16Units(unsigned char c) { return (c >= 0xF0) ? 2 : 1; }

std::size_t Utf8SequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;  // a stray continuation byte counts as one unit of its own
}

}  // namespace

ProfileLookup ReadProfileValue(std::string_view section, std::string_view key,
                               const std::string& path) {
    const auto data = ReadWholeFile(path);
    if (!data) return {};
    const ProfileText text = Split(*data);
    const Position pos = Locate(text, section, key);
    if (!pos.key) return {};
    const auto kl = ParseKeyLine(text.lines[*pos.key].text);
    return {true, std::string(Unquote(kl->value))};
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferChars,
                                    const std::string& path) {
    if (bufferChars == 0) return {};
    const ProfileLookup lookup = ReadProfileValue(section, key, path);
    const std::string_view value = lookup.found ? std::string_view(lookup.value) : defaultValue;

    // Room for bufferChars - 1 UTF-16 units and the terminator.
    const std::size_t room = bufferChars - 1;
    std::size_t units = 0;
    std::size_t bytes = 0;
    while (bytes < value.size()) {
        const auto lead = static_cast<unsigned char>(value[bytes]);
        const std::size_t need = Utf16Units(lead);
        if (units + need > room) break;
        units += need;
        bytes += Utf8SequenceLength(lead);
    }
    return std::string(value.substr(0, std::min(bytes, value.size())));
}

std::uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue, const std::string& path) {
    const ProfileLookup lookup = ReadProfileValue(section, key, path);
    if (!lookup.found || lookup.value.empty()) return static_cast<std::uint32_t>(defaultValue);
    std::int32_t value = 0;
    if (!ScanLeadingInt(lookup.value, value)) return 0;
    return static_cast<std::uint32_t>(value);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path) {
    // A line break would split the entry into lines of its own; '=' or ']' would change what
    // the name means when the file is read again.
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || key.find('=') != std::string_view::npos ||
        section.find(']') != std::string_view::npos) {
        return false;
    }

    ProfileText text;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        const auto data = ReadWholeFile(path);
        if (!data) return false;  // a file that exists but cannot be read is not replaced
        text = Split(*data);
    }

    // New lines take the line end the file already uses.
    std::string eol = "\n";
    if (!text.lines.empty() && !text.lines.front().end.empty()) eol = text.lines.front().end;

    const Position pos = Locate(text, section, key);
    if (pos.key) {
        Line& line = text.lines[*pos.key];
        const auto kl = ParseKeyLine(line.text);
        line.text = std::string(kl->name) + "=" + std::string(value);
    } else {
        if (!text.lines.empty() && text.lines.back().end.empty()) text.lines.back().end = eol;
        Line entry{std::string(key) + "=" + std::string(value), eol};
        if (pos.section) {
            text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(pos.sectionEnd),
                              std::move(entry));
        } else {
            std::string header(1, '[');
            header.append(section).push_back(']');
            text.lines.push_back(Line{std::move(header), eol});
            text.lines.push_back(std::move(entry));
        }
    }

    std::string out;
    if (text.hasBom) out += kBom;
    for (const Line& line : text.lines) {
        out += line.text;
        out += line.end;
    }
    return ReplaceFile(path, out);
}

bool ScanLeadingInt(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    std::uint32_t sum = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        sum = sum * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (negative) sum = 0u - sum;
    value = static_cast<std::int32_t>(sum);
    return true;
}

}  // namespace platform
