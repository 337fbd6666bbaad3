#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/code_page.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// A settings file is a few hundred bytes; anything this large is no profile of ours.
constexpr off_t kMaxProfileBytes = off_t{1} << 20;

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

// How the file's text is stored; a write keeps it.
enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

struct ProfileText {
    Encoding encoding = Encoding::Utf8;
    std::vector<Line> lines;
};

enum class ReadResult { Ok, Missing, Unreadable };

// The file's bytes. Only a regular file is read, and it is opened without blocking, so that a
// pipe, a device or a folder at the name reads as no file instead of hanging or filling memory.
// Throws nothing.
ReadResult ReadWholeFile(const std::string& path, std::string& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    ReadResult result = ReadResult::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxProfileBytes) {
        try {
            data.assign(static_cast<std::size_t>(st.st_size), '\0');
            std::size_t done = 0;
            for (;;) {
                if (done == data.size()) data.resize(done + 4096);  // it grew since fstat
                const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                if (n == 0) {
                    data.resize(done);
                    result = ReadResult::Ok;
                    break;
                }
                done += static_cast<std::size_t>(n);
                if (done > static_cast<std::size_t>(kMaxProfileBytes)) break;
            }
        } catch (...) {
            result = ReadResult::Unreadable;
        }
    }
    ::close(fd);
    if (result != ReadResult::Ok) data.clear();
    return result;
}

// The files read while reads are kept (KeepProfileReads): their bytes, or that they were missing.
struct KeptReads {
    std::mutex mutex;
    bool keep = false;
    std::map<std::string, std::pair<ReadResult, std::string>, std::less<>> files;
};

KeptReads& Kept() {
    static KeptReads kept;
    return kept;
}

// ReadWholeFile, or what it gave for this path before while reads are kept. A file that failed
// to read is tried again at the next read.
ReadResult ReadForLookup(const std::string& path, std::string& data) {
    KeptReads& kept = Kept();
    std::unique_lock lock(kept.mutex);
    if (!kept.keep) {
        lock.unlock();
        return ReadWholeFile(path, data);
    }
    if (const auto found = kept.files.find(path); found != kept.files.end()) {
        data = found->second.second;
        return found->second.first;
    }
    const ReadResult result = ReadWholeFile(path, data);
    if (result != ReadResult::Unreadable) kept.files.emplace(path, std::pair(result, data));
    return result;
}

// Another name may lead to the same file (a link): every write forgets all that was kept.
void ForgetKeptReads() {
    KeptReads& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    kept.files.clear();
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string units(bytes.size() / 2, u'\0');  // an odd last byte is no character
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }
    return units;
}

std::string EncodeUtf16(std::u16string_view units, bool bigEndian) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t u : units) {
        const auto hi = static_cast<char>(u >> 8);
        const auto lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// The file's lines; a UTF-16 file (saved as "Unicode" on Windows, with its byte-order mark) is
// read as the same text in UTF-8. May throw std::bad_alloc.
ProfileText Split(std::string_view bytes) {
    ProfileText text;
    std::string converted;
    std::string_view data = bytes;
    if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom ||
        bytes.substr(0, kUtf16BeBom.size()) == kUtf16BeBom) {
        const bool bigEndian = bytes.substr(0, kUtf16BeBom.size()) == kUtf16BeBom;
        text.encoding = bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
        converted = Utf16ToUtf8(DecodeUtf16(bytes.substr(2), bigEndian));
        data = converted;
    } else if (data.substr(0, kBom.size()) == kBom) {
        text.encoding = Encoding::Utf8Bom;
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

// The file's bytes for text, in the encoding it was read in.
std::string Join(const ProfileText& text) {
    std::string out;
    for (const Line& line : text.lines) {
        out += line.text;
        out += line.end;
    }
    switch (text.encoding) {
        case Encoding::Utf8:
            return out;
        case Encoding::Utf8Bom:
            return std::string(kBom) + out;
        case Encoding::Utf16Le:
            return std::string(kUtf16LeBom) + EncodeUtf16(Utf8ToUtf16(out), false);
        case Encoding::Utf16Be:
            return std::string(kUtf16BeBom) + EncodeUtf16(Utf8ToUtf16(out), true);
    }
    return out;
}

// The file a write goes to: path itself, or for a symbolic link the file it leads to, so that
// the link stays a link. Empty for a link that leads nowhere.
std::string WriteTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string target = real;
    std::free(real);
    return target;
}

// Overwrites the file where it stands, for a file we may write in a folder we may not: the
// space is claimed first, so that a full disk fails before a byte changes.
bool WriteInPlace(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const auto size = static_cast<off_t>(data.size());
    if (ok && size > st.st_size) {
        const int rc = ::posix_fallocate(fd, 0, size);
        ok = rc == 0 || rc == EOPNOTSUPP || rc == EINVAL;
    }
    ok = ok && ::lseek(fd, 0, SEEK_SET) == 0 &&
         WriteAllBytes(
             fd, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())) == 0;
    ok = ok && ::ftruncate(fd, size) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// Puts data in the file's place: by a temporary file and rename, keeping the owner and mode of
// the file it replaces; in place when the folder takes no new file or the owner cannot be
// kept. A file that exists but may not be written (read-only, a folder, a device) is left alone.
bool StoreFile(const std::string& path, const std::string& data) {
    const std::string target = WriteTarget(path);
    if (target.empty()) return false;
    struct stat st {};
    bool exists = false;
    if (CheckReplaceable(target, st, exists) != 0) return false;

    FileReplacement replacement(target);
    int error = replacement.Error();
    if (error == 0 && exists) error = replacement.TakeOwnershipOf(st);
    if (error != 0) {
        if (exists && (error == EACCES || error == EPERM)) return WriteInPlace(target, data);
        return false;
    }
    if (WriteAllBytes(replacement.Fd(),
                      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())) !=
        0) {
        return false;
    }
    return replacement.Commit() == 0;
}

// Sets key=value in section of text, adding the section at the end of the file and the key at
// the end of its section when they are missing.
void SetValue(ProfileText& text, std::string_view section, std::string_view key,
              std::string_view value) {
    // New lines take the line end the file already uses.
    std::string eol = "\n";
    if (!text.lines.empty() && !text.lines.front().end.empty()) eol = text.lines.front().end;

    const Position pos = Locate(text, section, key);
    if (pos.key) {
        Line& line = text.lines[*pos.key];
        const auto kl = ParseKeyLine(line.text);
        line.text = std::string(kl->name) + "=" + std::string(value);
        return;
    }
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
    // A file that cannot be read, or not in memory, reads as a missing one.
    std::string data;
    try {
        if (ReadForLookup(path, data) != ReadResult::Ok) return {};
        const ProfileText text = Split(data);
        const Position pos = Locate(text, section, key);
        if (!pos.key) return {};
        const auto kl = ParseKeyLine(text.lines[*pos.key].text);
        return {true, std::string(Unquote(kl->value))};
    } catch (...) {
        return {};
    }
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
    try {
        return std::string(value.substr(0, std::min(bytes, value.size())));
    } catch (...) {
        return {};  // no memory even for the value: it reads as empty
    }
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
    const ProfileEntry entry{section, key, value};
    return WritePrivateProfileStrings(std::span(&entry, 1), path);
}

bool WritePrivateProfileStrings(std::span<const ProfileEntry> entries, const std::string& path) {
    for (const ProfileEntry& e : entries) {
        // A line break would split the entry into lines of its own; '=' or ']' would change what
        // the name means when the file is read again.
        if (e.section.empty() || e.key.empty() || HasLineBreak(e.section) || HasLineBreak(e.key) ||
            HasLineBreak(e.value) || e.key.find('=') != std::string_view::npos ||
            e.section.find(']') != std::string_view::npos) {
            return false;
        }
    }
    bool stored = false;
    try {
        std::string data;
        const ReadResult read = ReadWholeFile(path, data);
        if (read != ReadResult::Unreadable) {  // such a file is not replaced
            ProfileText text = Split(data);
            for (const ProfileEntry& e : entries) SetValue(text, e.section, e.key, e.value);
            stored = StoreFile(path, Join(text));
        }
    } catch (...) {
        stored = false;  // out of memory: nothing changes
    }
    // Whatever came of the write, the next read looks at the file again.
    ForgetKeptReads();
    return stored;
}

void KeepProfileReads(bool keep) {
    KeptReads& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    kept.keep = keep;
    kept.files.clear();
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
