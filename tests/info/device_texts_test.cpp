#include "info/device_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace info {
namespace {

using device::SettingsBytes;

// A Chinese temperature/humidity logger: limits 25.5/-12.3 degrees, 80/20 %RH, 600 s,
// 10 min delay, clock 24/3/5 9:7:0, serial 00012345.
constexpr SettingsBytes kBase = {
    0x5A, 0xA5, 0x00, 0x00, 0xFF, 0x00, 0x85, 0xFF, 0x20, 0x03, 0xC8, 0x00, 0x58, 0x02, 10,
    44,   3,    5,    9,    7,    0,    0,    0,    0,    1,    2,    3,    4,    5,    0xE0,
};

struct Patch {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

DeviceRecord Decode(std::initializer_list<Patch> patches,
                    DecodeVariant variant = DecodeVariant::PageRead) {
    SettingsBytes b = kBase;
    for (const Patch& p : patches) std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + p.offset);
    const auto block = device::DecodeSettingsBlock(b);
    EXPECT_TRUE(block);
    DeviceRecord record;
    DecodeIntoRecord(record, *block, variant);
    return record;
}

struct TextCase {
    const char* what;
    std::initializer_list<Patch> patches;
    std::string DeviceRecord::*member;
    const char* expected;
};

TEST(DecodeIntoRecord, TextsOfEachStep) {
    const TextCase cases[] = {
        {"Celsius limits", {}, &DeviceRecord::m_strTempLimit, "25.5℃/-12.3℃"},
        {"Celsius sign", {}, &DeviceRecord::m_strUnit, "℃"},
        {"unit 1", {{3, {1}}}, &DeviceRecord::m_strTempLimit, "25.5℉/-12.3℉"},
        {"unit 7 is Fahrenheit", {{3, {7}}}, &DeviceRecord::m_strUnit, "℉"},
        {"unit 0xFF is Fahrenheit", {{3, {0xFF}}}, &DeviceRecord::m_strTempLimit, "25.5℉/-12.3℉"},
        {"equal zero limits", {{4, {0, 0, 0, 0}}}, &DeviceRecord::m_strTempLimit, "--/--"},
        {"equal nonzero limits", {{4, {0x64, 0, 0x64, 0}}}, &DeviceRecord::m_strTempLimit, "--/--"},
        {"humidity stays apart from equal temperature",
         {{4, {0, 0, 0, 0}}},
         &DeviceRecord::m_strHumiLimit,
         "80.0%RH/20.0%RH"},
        {"humidity 800/200", {}, &DeviceRecord::m_strHumiLimit, "80.0%RH/20.0%RH"},
        {"equal humidity", {{8, {0, 0, 0, 0}}}, &DeviceRecord::m_strHumiLimit, "--/--"},
        {"temperature stays apart from equal humidity",
         {{8, {0, 0, 0, 0}}},
         &DeviceRecord::m_strTempLimit,
         "25.5℃/-12.3℃"},
        {"extreme limits",
         {{4, {0xFF, 0x7F, 0x00, 0x80}}},
         &DeviceRecord::m_strTempLimit,
         "3276.7℃/-3276.8℃"},
        {"clock", {}, &DeviceRecord::m_strDeviceTime, "24/3/5 9:7:0"},
        {"clock all zero",
         {{15, {0, 0, 0, 0, 0, 0}}},
         &DeviceRecord::m_strDeviceTime,
         "-20/0/0 0:0:0"},
        {"interval 600 zh", {}, &DeviceRecord::m_strInterval, "600秒(10分钟)"},
        {"interval 600 en", {{29, {0x60}}}, &DeviceRecord::m_strInterval, "600 sec(10 min)"},
        {"interval 59 en",
         {{12, {59, 0}}, {29, {0x40}}},
         &DeviceRecord::m_strInterval,
         "59 sec(0 min)"},
        {"interval unsigned",
         {{12, {0xFF, 0xFF}}},
         &DeviceRecord::m_strInterval,
         "65535秒(1092分钟)"},
        {"delay zh", {}, &DeviceRecord::m_strDelay, "10分"},
        {"delay en", {{14, {255}}, {29, {0x40}}}, &DeviceRecord::m_strDelay, "255 min"},
        {"flags 0xE0", {}, &DeviceRecord::m_strType, "重复性温湿度记录仪"},
        {"flags 0xE0 language", {}, &DeviceRecord::m_strLanguage, "中文"},
        {"flags 0x40", {{29, {0x40}}}, &DeviceRecord::m_strType, "Repetitive T recorder"},
        {"flags 0x40 language", {{29, {0x40}}}, &DeviceRecord::m_strLanguage, "English"},
        {"flags 0x20", {{29, {0x20}}}, &DeviceRecord::m_strType, "Repetitive TI recorder"},
        {"flags 0xA0", {{29, {0xA0}}}, &DeviceRecord::m_strType, "重复性干冰记录仪"},
        {"flags 0xC0", {{29, {0xC0}}}, &DeviceRecord::m_strType, "重复性温度记录仪"},
        {"flags 0x60", {{29, {0x7F}}}, &DeviceRecord::m_strType, "Repetitive TH recorder"},
        {"flags 0x80", {{29, {0x80}}}, &DeviceRecord::m_strType, "一次性温度记录仪"},
        {"flags 0x00", {{29, {0x00}}}, &DeviceRecord::m_strType, "Disposable T recorder"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(Decode(c.patches).*c.member, c.expected) << c.what;
}

TEST(DecodeIntoRecord, SerialKeepsItsBytes) {
    EXPECT_EQ(Decode({}).m_serialDigits, (device::SerialDigits{0, 0, 0, 1, 2, 3, 4, 5}));
    const device::SerialDigits damaged = {255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(Decode({{21, {255, 255, 255, 255, 255, 255, 255, 255}}}).m_serialDigits, damaged);
}

TEST(DecodeIntoRecord, DisposableNameByVariant) {
    const Patch english = {29, {0x00}};
    const Patch chinese = {29, {0x80}};
    EXPECT_EQ(Decode({english}, DecodeVariant::PageRead).m_strType, "Disposable T recorder");
    EXPECT_EQ(Decode({english}, DecodeVariant::Export).m_strType, "Disposable T recorder");
    EXPECT_EQ(Decode({english}, DecodeVariant::Refresh).m_strType,
              "Single Use temperature recorder");
    EXPECT_EQ(Decode({chinese}, DecodeVariant::Refresh).m_strType, "一次性温度记录仪");
    EXPECT_EQ(Decode({{29, {0x40}}}, DecodeVariant::Refresh).m_strType, "Repetitive T recorder");
}

TEST(DecodeIntoRecord, LanguageStepComesAfterSerialAndBeforeInterval) {
    const auto block = device::DecodeSettingsBlock(kBase);
    ASSERT_TRUE(block);
    DeviceRecord record;
    record.m_strDeviceNote = "kept";
    std::vector<device::Language> calls;
    DecodeIntoRecord(record, *block, DecodeVariant::PageRead, [&](device::Language language) {
        calls.push_back(language);
        EXPECT_EQ(device::SerialText(record.m_serialDigits), "12345");
        EXPECT_EQ(record.m_strLanguage, "中文");
        EXPECT_EQ(record.m_strInterval, "0秒");  // not yet decoded
        EXPECT_EQ(record.m_strType, "未连接");
    });
    EXPECT_EQ(calls, std::vector<device::Language>{device::Language::Chinese});
    EXPECT_EQ(record.m_strDeviceNote, "kept");  // the note is not in the settings block
    EXPECT_EQ(record.m_nIntervalSec, 0);        // only the export sets it
}

TEST(DecodeIntoRecord, ExportSetsIntervalSecondsAndLeavesLabels) {
    SettingsBytes b = kBase;
    b[12] = 0xFF;
    b[13] = 0xFF;
    b[29] = 0x40;
    const auto block = device::DecodeSettingsBlock(b);
    DeviceRecord record;
    int labelCalls = 0;
    DecodeIntoRecord(record, *block, DecodeVariant::Export,
                     [&](device::Language) { ++labelCalls; });
    EXPECT_EQ(labelCalls, 0);
    EXPECT_EQ(record.m_nIntervalSec, 65535);
    EXPECT_EQ(record.m_strLanguage, "English");
    EXPECT_EQ(record.m_strInterval, "65535 sec(1092 min)");
}

TEST(NoteText, UpToFirstZeroAtMost40ConvertedFromGbk) {
    std::array<std::uint8_t, 40> note{};
    EXPECT_EQ(NoteText(note), "");  // first byte 0

    note.fill('a');
    EXPECT_EQ(NoteText(note), std::string(40, 'a'));  // no terminator: all 40

    // Twenty Chinese characters fill all 40 bytes.
    for (std::size_t i = 0; i < 40; i += 2) {
        note[i] = 0xC4;
        note[i + 1] = 0xE3;  // 你
    }
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "你";
    EXPECT_EQ(NoteText(note), twenty);

    const std::uint8_t mixed[] = {0xC4, 0xE3, 0xBA, 0xC3, 'A', '1', 0, 'x'};
    EXPECT_EQ(NoteText(mixed), "你好A1");
}

TEST(NoteText, InvalidBytesBecomeReplacementCharactersWithoutCuttingText) {
    const std::uint8_t invalid[] = {'a', 0xFF, 'b', 0x80, 'c'};
    const std::string text = NoteText(invalid);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'a') +
                  std::count(text.begin(), text.end(), 'b') +
                  std::count(text.begin(), text.end(), 'c'),
              3);
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(text.back(), 'c');

    // A 40-byte note whose last byte starts a character that never ends.
    std::array<std::uint8_t, 40> cut;
    cut.fill('z');
    cut[39] = 0xC4;
    EXPECT_EQ(NoteText(cut), std::string(39, 'z') + "\xEF\xBF\xBD");
}

TEST(RelabelLanguage, EnglishOnlyForTheExactText) {
    EXPECT_EQ(RelabelLanguage("English"), device::Language::English);
    EXPECT_EQ(RelabelLanguage("中文"), device::Language::Chinese);
    EXPECT_EQ(RelabelLanguage(DeviceRecord{}.m_strLanguage), device::Language::Chinese);
    EXPECT_EQ(RelabelLanguage("english"), device::Language::Chinese);
    EXPECT_EQ(RelabelLanguage("English "), device::Language::Chinese);
    EXPECT_EQ(RelabelLanguage(""), device::Language::Chinese);
}

std::vector<int> Ids(std::span<const LabelText> labels) {
    std::vector<int> ids;
    for (const LabelText& l : labels) ids.push_back(l.controlId);
    return ids;
}

TEST(LabelTables, OrderAndTexts) {
    using device::Language;
    EXPECT_EQ(Ids(PageLabels()), (std::vector<int>{1049, 1050, 1051, 1052, 1053, 1054, 1055, 1056,
                                                   1057, 1058, 1031, 1038}));
    for (const LabelText& l : PageLabels()) {
        EXPECT_EQ(l.window, Window::DeviceInfoPage);
        // The program's own labels use the ASCII colon, never the resource's full-width one.
        EXPECT_EQ(std::string(l.zh).find("："), std::string::npos) << l.controlId;
    }
    EXPECT_STREQ(PageLabels()[7].Text(Language::English), "Device Time:");
    EXPECT_STREQ(PageLabels()[10].Text(Language::Chinese), "读取设备");

    ASSERT_EQ(TabTitles().size(), 4u);
    EXPECT_EQ(TabTitles()[0].tabControlId, 1004);
    EXPECT_STREQ(TabTitles()[3].Text(Language::Chinese), "记录间隔设定");
    EXPECT_STREQ(TabTitles()[3].Text(Language::English), "Interval Set");

    EXPECT_EQ(Ids(WindowLabels()), (std::vector<int>{1062, 1063, 1064, 1065, 1066, 1067, 1068, 1069,
                                                     1070, 1068, 1048, 1045, 1000, 1}));
    // Control 1068 exists on two windows with different texts.
    EXPECT_EQ(WindowLabels()[6].window, Window::IntervalPage);
    EXPECT_STREQ(WindowLabels()[6].en, "minutes");
    EXPECT_EQ(WindowLabels()[9].window, Window::MainDialog);
    EXPECT_STREQ(WindowLabels()[9].en, "Minutes");
    EXPECT_STREQ(WindowLabels()[0].zh, "温度单位选择：");
    EXPECT_STREQ(WindowLabels()[1].zh, "温度上限:");
    EXPECT_STREQ(WindowLabels()[13].Text(Language::English), "Close");
    for (auto table : {PageLabels(), WindowLabels()}) {
        for (const LabelText& l : table) {
            EXPECT_GT(std::strlen(l.zh), 0u);
            EXPECT_GT(std::strlen(l.en), 0u);
        }
    }
}

}  // namespace
}  // namespace info
