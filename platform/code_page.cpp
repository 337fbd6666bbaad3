#include "platform/code_page.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {
namespace {

constexpr const char* kAnsiCharset = "GBK";
// Every GBK character is in the Basic Multilingual Plane, so UCS-2 carries exactly what UTF-16
// would: it is built into the C library, where UTF-16 is one more module to load at the first
// conversion. A surrogate, alone or in a pair, is refused by both and handled below.
constexpr const char* kUtf16Charset =
    std::endian::native == std::endian::little ? "UCS-2LE" : "UCS-2BE";
constexpr unsigned kGbkCodePage = 936;
constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A GBK lead byte, and the bytes that may follow one.
bool IsGbkLead(std::uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkTrail(std::uint8_t b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// One conversion descriptor per call: iconv_t carries state and is not shareable between
// threads, and notes are short.
class Converter {
  public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) ::iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts input into out, appending. On a unit the target lacks or the source does not
    // allow, calls onBad(position of the unit in bytes) which appends a replacement and returns
    // how many input bytes to skip (at least 1). Never stops early.
    template <typename OnBad>
    void Run(const char* input, std::size_t inputSize, std::vector<char>& out, OnBad onBad) {
        char* in = const_cast<char*>(input);
        std::size_t inLeft = inputSize;
        while (inLeft > 0) {
            if (out.capacity() - out.size() < 16) out.reserve(out.capacity() * 2 + 64);
            const std::size_t before = out.size();
            out.resize(out.capacity());
            char* outPtr = out.data() + before;
            std::size_t outLeft = out.size() - before;
            const std::size_t rc = ::iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            const int err = errno;
            out.resize(static_cast<std::size_t>(outPtr - out.data()));
            if (rc != static_cast<std::size_t>(-1)) break;
            if (err == E2BIG) continue;
            // EILSEQ (a unit that cannot be converted) or EINVAL (cut off at the end).
            const std::size_t pos = static_cast<std::size_t>(in - input);
            std::size_t skip = onBad(pos);
            if (skip == 0) skip = 1;
            if (skip > inLeft) skip = inLeft;
            in += skip;
            inLeft -= skip;
            ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
    }

  private:
    iconv_t m_cd;
};

void AppendUnit(std::vector<char>& out, char16_t unit) {
    char bytes[sizeof(char16_t)];
    std::memcpy(bytes, &unit, sizeof unit);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

}  // namespace

std::vector<std::uint8_t> WideToAnsi(std::u16string_view text) {
    // GBK's single bytes below 0x80 are ASCII: an ASCII text converts unit for byte, without
    // loading the converter's module.
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }))
        return std::vector<std::uint8_t>(text.begin(), text.end());
    std::vector<char> out;
    out.reserve(text.size() * 2 + 16);
    Converter conv(kAnsiCharset, kUtf16Charset);
    if (conv.ok()) {
        conv.Run(
            reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t), out,
            [&](std::size_t bytePos) -> std::size_t {
                const std::size_t i = bytePos / sizeof(char16_t);
                out.push_back('?');
                // A whole surrogate pair is one character and one '?'.
                if (i + 1 < text.size() && IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1]))
                    return 2 * sizeof(char16_t);
                return sizeof(char16_t);
            });
    } else {
        // Without the converter, keep the length visible: ASCII stays, the rest is '?'.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('?');
                if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
            }
        }
    }
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::u16string AnsiToWide(std::span<const std::uint8_t> bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; }))
        return std::u16string(bytes.begin(), bytes.end());
    std::vector<char> out;
    out.reserve(bytes.size() * 2 + 16);
    Converter conv(kUtf16Charset, kAnsiCharset);
    if (conv.ok()) {
        conv.Run(
            reinterpret_cast<const char*>(bytes.data()), bytes.size(), out,
            [&](std::size_t pos) -> std::size_t {
                AppendUnit(out, kReplacement);
                // A well-formed pair that maps to nothing is one bad character; a lead
                // byte followed by anything else is bad alone, and what follows it is
                // read afresh.
                if (IsGbkLead(bytes[pos]) && pos + 1 < bytes.size() && IsGbkTrail(bytes[pos + 1]))
                    return 2;
                return 1;
            });
    } else {
        for (std::uint8_t b : bytes) AppendUnit(out, b < 0x80 ? char16_t(b) : kReplacement);
    }
    std::u16string result(out.size() / sizeof(char16_t), u'\0');
    std::memcpy(result.data(), out.data(), result.size() * sizeof(char16_t));
    return result;
}

namespace {

bool IsAnsiCodePage(unsigned codePage) { return codePage == CP_ACP || codePage == kGbkCodePage; }

// Copies a conversion result the Windows way: size query, all or nothing.
template <typename Unit>
int CopyOut(const Unit* data, std::size_t count, Unit* out, int outSize) {
    if (count > static_cast<std::size_t>(INT32_MAX)) return 0;
    const int needed = static_cast<int>(count);
    if (outSize == 0) return needed;
    if (!out || outSize < needed) return 0;
    std::memcpy(out, data, count * sizeof(Unit));
    return needed;
}

}  // namespace

int WideCharToMultiByte(unsigned codePage, const char16_t* in, int inLength, char* out,
                        int outSize) {
    if (!IsAnsiCodePage(codePage) || !in || inLength == 0 || inLength < -1 || outSize < 0) return 0;
    const bool terminated = inLength == -1;
    const std::size_t length =
        terminated ? std::char_traits<char16_t>::length(in) : static_cast<std::size_t>(inLength);
    std::vector<std::uint8_t> bytes = WideToAnsi(std::u16string_view(in, length));
    if (terminated) bytes.push_back(0);
    return CopyOut(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out, outSize);
}

int MultiByteToWideChar(unsigned codePage, const char* in, int inLength, char16_t* out,
                        int outSize) {
    if (!IsAnsiCodePage(codePage) || !in || inLength == 0 || inLength < -1 || outSize < 0) return 0;
    const bool terminated = inLength == -1;
    const std::size_t length = terminated ? std::strlen(in) : static_cast<std::size_t>(inLength);
    std::u16string text = AnsiToWide(std::span(reinterpret_cast<const std::uint8_t*>(in), length));
    if (terminated) text.push_back(u'\0');
    return CopyOut(text.data(), text.size(), out, outSize);
}

namespace {

// UTF-8 to UTF-16 into out, which has room for text.size() units (no byte gives more than one
// unit: a four-byte sequence gives two); returns the units written. A byte that starts no valid
// sequence becomes U+FFFD, or, for a path, the lone surrogate U+DC00 + byte, which Utf16ToPath
// turns back into that byte.
std::size_t DecodeUtf8(std::string_view text, bool escapeBytes, char16_t* out) {
    char16_t* const begin = out;
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    while (i < text.size()) {
        // A run of ASCII, the bulk of most texts, unit for byte.
        while (i < text.size() && byteAt(i) < 0x80) *out++ = byteAt(i++);
        if (i == text.size()) break;
        const std::uint8_t b0 = byteAt(i);
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        }
        bool valid = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const std::uint8_t b = byteAt(i + k);
            if ((b & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (!valid) {
            *out++ = escapeBytes ? static_cast<char16_t>(0xDC00 + b0) : kReplacement;
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(cp);
        }
        i += len;
    }
    return static_cast<std::size_t>(out - begin);
}

void DecodeUtf8(std::string_view text, bool escapeBytes, std::u16string& out) {
    out.resize(text.size());
    out.resize(DecodeUtf8(text, escapeBytes, out.data()));
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    DecodeUtf8(text, false, out);
    return out;
}

std::size_t Utf8ToUtf16(std::string_view text, char16_t* out) {
    return DecodeUtf8(text, false, out);
}

void Utf8ToUtf16(std::string_view text, std::u16string& out) { DecodeUtf8(text, false, out); }

std::u16string PathToUtf16(std::string_view path) {
    std::u16string out;
    DecodeUtf8(path, true, out);
    return out;
}

std::string Utf16ToPath(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // A lone U+DC80..U+DCFF (no high surrogate before it) stands for one raw byte.
        const bool escaped = i < text.size() && text[i] >= 0xDC80 && text[i] <= 0xDCFF &&
                             (i == 0 || !IsHighSurrogate(text[i - 1]));
        if (!escaped && i < text.size()) continue;
        out += Utf16ToUtf8(text.substr(start, i - start));
        if (escaped) out.push_back(static_cast<char>(text[i] - 0xDC00));
        start = i + 1;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            cp = 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::optional<AnsiObstacle> FirstNonAnsi(std::string_view utf8) {
    // Bytes that are no UTF-8 come as lone low surrogates, which valid UTF-8 never gives.
    const std::u16string wide = PathToUtf16(utf8);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < wide.size();) {
        const char16_t c = wide[i];
        const bool pair = IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]);
        const std::u16string_view unit(wide.data() + i, pair ? 2 : 1);
        if (!pair && IsLowSurrogate(c)) {
            return AnsiObstacle{offset, 1, true, static_cast<char32_t>(c - 0xDC00)};
        }
        const std::size_t length = Utf16ToUtf8(unit).size();
        const std::vector<std::uint8_t> ansi = WideToAnsi(unit);
        if (AnsiToWide(ansi) != unit) {
            const char32_t cp = pair ? 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                           (wide[i + 1] - 0xDC00)
                                     : c;
            return AnsiObstacle{offset, length, false, cp};
        }
        offset += length;
        i += unit.size();
    }
    return std::nullopt;
}

}  // namespace platform
