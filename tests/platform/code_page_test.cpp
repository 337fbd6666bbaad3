#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CodePage, ChineseNoteRoundTripsAsGbk) {
    // 冷 C0E4, 库 BFE2, 号 BAC5: two bytes per Chinese character, ASCII stays one byte.
    const Bytes gbk = {0xC0, 0xE4, 0xBF, 0xE2, 0x20, 0x33, 0x20, 0xBA, 0xC5};
    EXPECT_EQ(WideToAnsi(u"冷库 3 号"), gbk);
    EXPECT_EQ(AnsiToWide(gbk), u"冷库 3 号");
}

// An ASCII text (NUL and DEL included) takes a shorter way than a text with one Chinese
// character; both must give what the converter gives.
TEST(CodePage, AsciiConvertsAsTheConverterDoes) {
    Bytes ascii;
    std::u16string wide;
    for (std::uint8_t b = 0; b < 0x80; ++b) {
        ascii.push_back(b);
        wide.push_back(b);
    }
    Bytes mixed = ascii;
    mixed.insert(mixed.end(), {0xC0, 0xE4});  // 冷
    EXPECT_EQ(AnsiToWide(mixed), wide + u"冷");
    EXPECT_EQ(AnsiToWide(ascii), wide);
    EXPECT_EQ(WideToAnsi(wide + u"冷"), mixed);
    EXPECT_EQ(WideToAnsi(wide), ascii);
}

TEST(CodePage, FortyByteNoteOfTwentyChineseCharacters) {
    const std::u16string note = u"温度记录仪冷链运输中国北京时间全球时间好";
    ASSERT_EQ(note.size(), 20u);
    const Bytes gbk = WideToAnsi(note);
    EXPECT_EQ(gbk.size(), 40u);
    EXPECT_EQ(AnsiToWide(gbk), note);
}

TEST(CodePage, CharactersGbkLacksBecomeOneQuestionMarkEach) {
    struct Case {
        std::u16string text;
        Bytes expected;
    };
    const Case cases[] = {
        {u"a😀b", {'a', '?', 'b'}},  // a surrogate pair is one character
        {u"한", {'?'}},             // Hangul is not in GBK
        {u"₩5", {'?', '5'}},
        {u"ß", {'?'}},
        {std::u16string(1, char16_t(0xD800)) + u"x", {'?', 'x'}},  // lone high surrogate
        {std::u16string(u"x") + char16_t(0xDC00), {'x', '?'}},     // lone low surrogate
        {std::u16string(u"end") + char16_t(0xD83D), {'e', 'n', 'd', '?'}},
        {u"€", {0x80}},                               // GBK (CP936) has the euro sign at 0x80
        {std::u16string(u"a\0b", 3), {'a', 0, 'b'}},  // nothing is cut at a NUL
    };
    for (const Case& c : cases) EXPECT_EQ(WideToAnsi(c.text), c.expected);
}

TEST(CodePage, InvalidGbkBytesBecomeReplacementCharacters) {
    struct Case {
        Bytes bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {{0x81, 0x20}, u"\uFFFD "},  // lead byte with no trail: the space survives
        {{0x41, 0xD6}, u"A\uFFFD"},  // lone lead byte at the end
        {{0xFF, 0x41}, u"\uFFFDA"},
        {{0xAA, 0xA1, 0x41}, u"\uFFFDA"},  // well-formed pair that maps to nothing
        {{0xD6, 0xD0, 0x81, 0x7F, 0xCE, 0xC4}, u"中\uFFFD\x7F文"},
    };
    for (const Case& c : cases) EXPECT_EQ(AnsiToWide(c.bytes), c.expected);
}

TEST(CodePage, LongTextsAreNeverShortened) {
    std::u16string text;
    for (int i = 0; i < 5000; ++i) text += u"记录a😀";
    const Bytes gbk = WideToAnsi(text);
    EXPECT_EQ(gbk.size(), 5000u * 6);  // 2 x 2 + 1 + 1 for the '?'
    std::u16string back;
    for (int i = 0; i < 5000; ++i) back += u"记录a?";
    EXPECT_EQ(AnsiToWide(gbk), back);
}

TEST(CodePage, WindowsShapedWrappers) {
    const char16_t* note = u"冷库";
    // Size query, exact buffer, too small a buffer.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, note, 2, nullptr, 0), 4);
    char out[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, note, 2, out, 4), 4);
    EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0xC0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, note, 2, out, 3), 0);
    // -1: NUL-terminated, and the count includes the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, note, -1, nullptr, 0), 5);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, note, -1, out, 8), 5);
    EXPECT_EQ(out[4], 0);
    // Refused: unknown code page, no input, empty input.
    EXPECT_EQ(WideCharToMultiByte(65001, note, 2, out, 8), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, nullptr, 2, out, 8), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, note, 0, out, 8), 0);

    const char gbk[] = "\xC0\xE4\xBF\xE2";
    char16_t wide[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, gbk, 4, nullptr, 0), 2);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, gbk, -1, wide, 8), 3);
    EXPECT_EQ(std::u16string(wide), u"冷库");
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, gbk, 4, wide, 1), 0);
    EXPECT_EQ(MultiByteToWideChar(936, gbk, 4, wide, 8), 2);
}

TEST(CodePage, Utf8AndUtf16) {
    const std::string utf8 = "温度 25.5℃ 😀";
    EXPECT_EQ(Utf8ToUtf16(utf8), u"温度 25.5℃ 😀");
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
    // Invalid UTF-8: stray continuation, overlong form, cut-off sequence.
    EXPECT_EQ(Utf8ToUtf16("a\x80z"), u"a\uFFFDz");
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUtf16("\xE6\xB8"), u"\uFFFD\uFFFD");
    // A lone surrogate cannot be UTF-8.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform
