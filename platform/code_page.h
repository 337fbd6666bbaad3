// The ANSI code page of the loggers' home systems: GBK (CP936), where a Chinese character
// takes two bytes. The note travels to and from the logger in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr unsigned CP_ACP = 0;

// UTF-16 to GBK. A character GBK lacks becomes '?'; nothing is dropped.
std::vector<std::uint8_t> WideToAnsi(std::u16string_view text);

// GBK to UTF-16. Bytes that are no valid GBK become U+FFFD; the rest converts.
std::u16string AnsiToWide(std::span<const std::uint8_t> bytes);

// Windows-shaped wrappers. WideCharToMultiByte with outSize 0 returns the bytes needed;
// otherwise it writes at most outSize bytes and returns the count written, or 0 when the
// buffer is too small. A length of -1 means the input is NUL-terminated and the count
// includes the terminator.
int WideCharToMultiByte(unsigned codePage, const char16_t* in, int inLength, char* out,
                        int outSize);
int MultiByteToWideChar(unsigned codePage, const char* in, int inLength, char16_t* out,
                        int outSize);

// The first part of UTF-8 text that GBK cannot carry exactly: a byte that starts no valid UTF-8
// sequence (invalidUtf8), or a character that does not come back from GBK as itself. Offset
// and length in bytes of text, and the character's code point.
struct AnsiObstacle {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool invalidUtf8 = false;
    char32_t codePoint = 0;
};
std::optional<AnsiObstacle> FirstNonAnsi(std::string_view utf8);

// UTF-8 <-> UTF-16 for the program's own texts.
std::u16string Utf8ToUtf16(std::string_view text);
// The same into out, whose room is kept for the next text.
void Utf8ToUtf16(std::string_view text, std::u16string& out);
// The same into out, which has room for text.size() units; returns the units written.
std::size_t Utf8ToUtf16(std::string_view text, char16_t* out);
std::string Utf16ToUtf8(std::u16string_view text);

// A file name's bytes as UTF-16 and back, unchanged: Linux names are bytes, and a folder named in
// Latin-1 must still be found. A byte that is no valid UTF-8 goes over as the lone surrogate
// U+DC00 + byte; Utf16ToPath turns exactly those back into their bytes.
std::u16string PathToUtf16(std::string_view path);
std::string Utf16ToPath(std::u16string_view text);

}  // namespace platform
