// The Set command's sequence against a scripted logger: every transfer in order, every
// failure's message, and the handle closed only after the box is dismissed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/set_command.h"
#include "device/bytes.h"
#include "device/directory_sector.h"
#include "platform/message_box.h"
#include "tests/support/box_recorder.h"
#include "tests/support/descriptors.h"

namespace {

using Area = std::array<std::uint8_t, device::kAreaSize>;

using testing_support::IsOpen;

// One scripted logger behind the three entry points; they are plain C functions, so the
// logger under test is reached through one pointer.
struct FakeLogger {
    device::SettingsBytes settings{};  // bytes 0-28 as stored
    std::uint8_t flags = 0xE0;         // answered in byte 29: Chinese, RepetitiveTH
    Area directory{};
    Area note{};

    bool openFails = false;
    int failTransfer = -1;         // 0-based index of the transfer that answers 0
    int corruptReadTransfer = -1;  // this read answers with its byte corruptOffset changed
    std::size_t corruptOffset = 0;

    int fd = -1;
    int transfers = 0;
    std::vector<std::string> log;
    std::vector<device::SettingsBytes> settingsWrites;
};

FakeLogger* g_logger = nullptr;

std::string Transfer(const char* kind, std::int32_t opcode, std::int32_t length,
                     std::uint32_t address) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %d %d 0x%X", kind, opcode, length, address);
    return text;
}

device::DeviceHandle FakeFindDevice(const char16_t* vendor, const char16_t* product,
                                    std::int32_t index) {
    FakeLogger& f = *g_logger;
    const bool names = std::u16string(vendor) == u"Zuvrak" &&
                       std::u16string(product) == u"Zovurerozi" && index == 0;
    f.log.push_back(names ? "open" : "open with wrong names");
    if (f.openFails) return 0;
    f.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return f.fd;
}

Area* AreaAt(std::uint32_t address) {
    if (address == device::kDirectorySectorAddress) return &g_logger->directory;
    if (address == device::kNoteAreaAddress) return &g_logger->note;
    return nullptr;
}

std::int32_t FakeRead(device::DeviceHandle handle, std::int32_t opcode, std::uint8_t* buffer,
                      std::int32_t length, std::uint32_t address) {
    FakeLogger& f = *g_logger;
    f.log.push_back(Transfer("read", opcode, length, address));
    const int n = f.transfers++;
    if (handle != f.fd || !IsOpen(handle) || n == f.failTransfer) return 0;
    if (opcode == device::OP_READ_SETTINGS && length == 30 && address == 0) {
        std::memcpy(buffer, f.settings.data(), 29);
        buffer[29] = f.flags;
    } else if (Area* area = AreaAt(address);
               opcode == device::OP_READ_MEMORY && length == 512 && area) {
        std::memcpy(buffer, area->data(), 512);
    } else {
        return 0;
    }
    if (n == f.corruptReadTransfer) buffer[f.corruptOffset] ^= 0x01;
    return 1;
}

std::int32_t FakeWrite(device::DeviceHandle handle, std::int32_t opcode, const std::uint8_t* buffer,
                       std::int32_t length, std::uint32_t address) {
    FakeLogger& f = *g_logger;
    f.log.push_back(Transfer("write", opcode, length, address));
    const int n = f.transfers++;
    if (handle != f.fd || !IsOpen(handle) || n == f.failTransfer) return 0;
    if (opcode == device::OP_WRITE_SETTINGS && length == 30 && address == 0) {
        device::SettingsBytes sent;
        std::memcpy(sent.data(), buffer, 30);
        f.settingsWrites.push_back(sent);
        std::memcpy(f.settings.data(), buffer, 29);  // byte 29 is the time zone, not stored
    } else if (Area* area = AreaAt(address);
               opcode == device::OP_WRITE_MEMORY && length == 512 && area) {
        std::memcpy(area->data(), buffer, 512);
    } else {
        return 0;
    }
    return 1;
}

const device::DeviceApi kFakeApi{FakeFindDevice, FakeRead, FakeWrite};

// A box as the operator saw it, and whether the logger was still open behind it.
struct Box {
    std::string text;
    bool handleOpen;
};

class SetCommandFake : public ::testing::Test {
  protected:
    void SetUp() override {
        g_logger = &m_logger;
        m_logger.settings = {0x5A, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0,
                             44,   1,    1, 0, 0, 0, 2, 0, 2, 3, 0, 4, 5,  6};
        // A directory sector with text before its first zero byte, and a note area.
        const char label[] = "LOGGER     ";
        std::memcpy(m_logger.directory.data(), label, 11);
        for (std::size_t i = 11; i < 512; ++i) {
            m_logger.directory[i] = static_cast<std::uint8_t>(0x41 + i % 26);
        }
        m_logger.directory[200] = 0;
        for (std::size_t i = 0; i < 512; ++i) m_logger.note[i] = static_cast<std::uint8_t>(i);
        m_logger.note[0] = 'x';
    }
    void TearDown() override { g_logger = nullptr; }

    static config::SetInputs Entries() {
        config::SetInputs in;
        auto& e = in.entries;
        e.unitIndex = 0;
        e.tempHigh = 30;
        e.tempLow = -10;
        e.humHighPercent = 80;
        e.humLowPercent = 20;
        e.minutes = 5;
        e.delayMinutes = 3;
        e.clock = device::ClockEntry{2024, 5, 17, 13, 45, 30};
        e.timeZone = 1;
        in.note = u"冷链A";
        return in;
    }

    config::SetStatus Run(const config::SetInputs& in) { return config::RunSet(kFakeApi, in); }

    // After a run that opened the logger: one box, shown over the open handle, then closed.
    void ExpectOneBoxThenClosed(const std::string& text) {
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, text);
        EXPECT_TRUE(m_boxes[0].handleOpen) << "the box must come before the close";
        EXPECT_FALSE(IsOpen(m_logger.fd)) << "the handle must be closed when the run ends";
        EXPECT_EQ(m_logger.log.back(), "box " + text);
    }

    FakeLogger m_logger;
    std::vector<Box> m_boxes;
    testing_support::BoxRecorder m_recorder{[this](const platform::MessageBoxRequest& r) {
        m_boxes.push_back({r.text, IsOpen(m_logger.fd)});
        m_logger.log.push_back("box " + r.text);
    }};
};

TEST_F(SetCommandFake, FullRunMakesTheTransfersInOrderAndClosesBeforeOk) {
    const Area directoryBefore = m_logger.directory;
    const Area noteBefore = m_logger.note;
    EXPECT_EQ(Run(Entries()), config::SetStatus::Ok);

    const std::vector<std::string> expected = {
        "open",
        "read 254 30 0x0",
        "write 239 30 0x0",
        "read 254 30 0x0",
        "read 253 512 0x1002000",
        "write 223 512 0x1002000",
        "read 253 512 0x1002000",
        "read 253 512 0x1003000",
        "write 223 512 0x1003000",
        "read 253 512 0x1003000",
        "box OK!",
    };
    EXPECT_EQ(m_logger.log, expected);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_FALSE(m_boxes[0].handleOpen) << "\"OK!\" comes after the close";

    ASSERT_EQ(m_logger.settingsWrites.size(), 1u);
    const device::SettingsBytes want = {0x5A, 0xA5, 0,    0, 44, 1,  0x9C, 0xFF, 0x20, 3,
                                        0xC8, 0,    0x2C, 1, 3,  44, 5,    17,   13,   45,
                                        30,   2,    0,    2, 3,  0,  4,    5,    6,    1};
    EXPECT_EQ(m_logger.settingsWrites[0], want);

    // Serial 20230456 in the names; every other byte as it was.
    Area sector = directoryBefore;
    device::ApplySerialNames(sector, {2, 0, 2, 3, 0, 4, 5, 6});
    EXPECT_EQ(m_logger.directory, sector);
    EXPECT_EQ(std::string(m_logger.directory.begin(), m_logger.directory.begin() + 8), "20230456");

    // 冷链A in GBK: C0 E4 C1 B4 41, then zeros to byte 39, the rest untouched.
    Area note = noteBefore;
    std::fill(note.begin(), note.begin() + 40, 0);
    const std::uint8_t gbk[] = {0xC0, 0xE4, 0xC1, 0xB4, 0x41};
    std::copy(std::begin(gbk), std::end(gbk), note.begin());
    EXPECT_EQ(m_logger.note, note);
}

TEST_F(SetCommandFake, EntriesAreSentAsTheBlockEncodesThem) {
    config::SetInputs in = Entries();
    in.entries.unitIndex = -1;  // no unit button: Fahrenheit rules, byte 3 = 0xFF
    in.entries.tempHigh = 25.55;
    in.entries.tempLow = -0.05;
    in.entries.clock.reset();
    in.entries.timeZone = 0xFF;
    EXPECT_EQ(Run(in), config::SetStatus::Ok);
    ASSERT_EQ(m_logger.settingsWrites.size(), 1u);
    const auto& sent = m_logger.settingsWrites[0];
    EXPECT_EQ(sent[3], 0xFF);
    EXPECT_EQ(device::ReadS16Le(sent, 4), 255);
    EXPECT_EQ(device::ReadS16Le(sent, 6), -1);
    for (std::size_t i = 15; i <= 20; ++i) EXPECT_EQ(sent[i], 0) << i;
    EXPECT_EQ(sent[29], 0xFF);
}

// Transfer n fails: its message, with the logger still open behind the box, and no
// transfer after it.
TEST_F(SetCommandFake, EachTransferFailureShowsItsMessage) {
    struct Case {
        int transfer;
        config::SetStatus status;
        const char* text;
    };
    using S = config::SetStatus;
    const Case cases[] = {
        {0, S::SettingsReadFailed, "未成功读取设备信息！"},
        {1, S::SettingsWriteFailed, "Failed to write setting information"},
        {2, S::SettingsVerifyReadFailed, "Failed to verify setting information"},
        {3, S::DirectoryReadFailed, "Failed to read media 1"},
        {4, S::DirectoryWriteFailed, "Failed to write media 1"},
        {5, S::DirectoryVerifyReadFailed, "Failed to read media 1"},
        {6, S::NoteAreaReadFailed, "Failed to read media 2"},
        {7, S::NoteAreaWriteFailed, "Failed to write media 2"},
        {8, S::NoteAreaVerifyReadFailed, "Failed to read media 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        m_logger = FakeLogger{};
        m_boxes.clear();
        SetUp();
        m_logger.failTransfer = c.transfer;
        EXPECT_EQ(Run(Entries()), c.status);
        ExpectOneBoxThenClosed(c.text);
        EXPECT_EQ(m_logger.transfers, c.transfer + 1) << "no step is retried or skipped past";
    }
}

TEST_F(SetCommandFake, ReadBackThatDiffersIsReported) {
    struct Case {
        int transfer;
        std::size_t offset;
        config::SetStatus status;
        const char* text;
    };
    using S = config::SetStatus;
    const Case cases[] = {
        {2, 0, S::SettingsMismatch, "Error Setting,Please Check"},
        {2, 28, S::SettingsMismatch, "Error Setting,Please Check"},
        {2, 29, S::Ok, "OK!"},  // byte 29 answers the flags, not the time zone sent
        {5, 3, S::DirectoryMismatch, "Failed to write media 1(different)"},
        {8, 2, S::NoteAreaMismatch, "Failed to write media 2(different)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(" at ") + std::to_string(c.offset));
        TearDown();
        m_logger = FakeLogger{};
        m_boxes.clear();
        SetUp();
        m_logger.corruptReadTransfer = c.transfer;
        m_logger.corruptOffset = c.offset;
        EXPECT_EQ(Run(Entries()), c.status);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, c.text);
        EXPECT_EQ(m_boxes[0].handleOpen, c.status != S::Ok);
        EXPECT_FALSE(IsOpen(m_logger.fd));
    }
}

TEST_F(SetCommandFake, RefusedEntriesSendNothing) {
    m_logger.flags = 0x80;  // Disposable
    EXPECT_EQ(Run(Entries()), config::SetStatus::Refused);
    ExpectOneBoxThenClosed("一次性使用设备不可配置！");
    EXPECT_EQ(m_logger.transfers, 1);
    EXPECT_TRUE(m_logger.settingsWrites.empty());
}

TEST_F(SetCommandFake, TypeComesFromTheFreshReadWhateverItsMagic) {
    m_logger.settings[0] = 0;  // no magic: the block is still used as it comes
    m_logger.flags = 0x40;     // RepetitiveT
    EXPECT_EQ(Run(Entries()), config::SetStatus::Refused);
    ExpectOneBoxThenClosed("单温度设备不可配置湿度上下限，请设为0！");
}

TEST_F(SetCommandFake, OpenFailure) {
    m_logger.openFails = true;
    EXPECT_EQ(Run(Entries()), config::SetStatus::OpenFailed);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "打开设备失败!");
    EXPECT_EQ(m_logger.transfers, 0);
}

TEST_F(SetCommandFake, NoteOfFortyBytesIsWrittenWithoutTerminator) {
    config::SetInputs in = Entries();
    in.note = u"一二三四五六七八九十一二三四五六七八九十";  // 20 characters, 40 bytes
    EXPECT_EQ(Run(in), config::SetStatus::Ok);
    EXPECT_EQ(device::NoteBytes(m_logger.note).size(), 40u);
    EXPECT_EQ(m_logger.note[40], 40);  // the byte after the note kept its value
}

TEST_F(SetCommandFake, NoteAboveFortyBytesIsRefusedBeforeTheOpen) {
    for (const std::u16string& note :
         {std::u16string(u"一二三四五六七八九十一二三四五六七八九十a"), std::u16string(41, u'a')}) {
        m_boxes.clear();
        config::SetInputs in = Entries();
        in.note = note;
        EXPECT_EQ(Run(in), config::SetStatus::NoteTooLong);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, "备注不可超过20个中文字!");
        EXPECT_TRUE(m_logger.log.size() == 1 && m_logger.log[0] == "box 备注不可超过20个中文字!")
            << "FindDevice must not be called";
        m_logger.log.clear();
    }
}

TEST_F(SetCommandFake, EmptyNoteClearsTheFirstFortyBytes) {
    config::SetInputs in = Entries();
    in.note.clear();
    EXPECT_EQ(Run(in), config::SetStatus::Ok);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(m_logger.note[i], 0) << i;
    for (std::size_t i = 40; i < 512; ++i)
        EXPECT_EQ(m_logger.note[i], static_cast<std::uint8_t>(i)) << i;
}

TEST_F(SetCommandFake, WithoutTheLibraryNothingIsCalled) {
    device::DeviceApi partial = kFakeApi;
    partial.sendHWriteData = nullptr;
    EXPECT_EQ(config::RunSet(partial, Entries()), config::SetStatus::NoLibrary);
    EXPECT_EQ(config::RunSet(device::DeviceApi{}, Entries()), config::SetStatus::NoLibrary);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[0].text, config::kNoLibraryMessage);
    EXPECT_EQ(m_boxes[1].text, config::kNoLibraryMessage);
    EXPECT_EQ(m_logger.log.size(), 2u);  // the two boxes only
}

}  // namespace
