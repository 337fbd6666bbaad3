#include "info/read_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/paths.h"
#include "tests/support/box_recorder.h"
#include "tests/support/descriptors.h"

namespace info {
namespace {

// A logger served by static functions. Its handle is a real file descriptor, so whether
// the read closed it can be observed; every call and every box is recorded in order.
struct FakeLogger {
    bool present = true;
    std::int32_t failOpcode = 0;  // this read fails
    device::SettingsBytes settings = {
        0x5A, 0xA5, 0, 0, 0xFF, 0x00, 0x85, 0xFF, 0x20, 0x03, 0xC8, 0x00, 0x58, 0x02, 10,
        44,   3,    5, 9, 7,    0,    0,    0,    0,    1,    2,    3,    4,    5,    0x40,
    };
    std::array<std::uint8_t, 40> note{'n', 'o', 't', 'e'};
    std::vector<int> handles;  // every descriptor handed out
    std::vector<std::string> events;
};

FakeLogger g_fake;

using testing_support::IsOpen;

std::string HandleState() {
    if (g_fake.handles.empty()) return "none";
    return IsOpen(g_fake.handles.back()) ? "open" : "closed";
}

device::DeviceHandle FakeFindDevice(const char16_t* vendor, const char16_t* product,
                                    std::int32_t index) {
    EXPECT_EQ(std::u16string(vendor), u"Zuvrak");
    EXPECT_EQ(std::u16string(product), u"Zovurerozi");
    EXPECT_EQ(index, 0);
    g_fake.events.push_back("find");
    if (!g_fake.present) return 0;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    g_fake.handles.push_back(fd);
    return fd;
}

std::int32_t FakeRead(device::DeviceHandle handle, std::int32_t opcode, std::uint8_t* buffer,
                      std::int32_t length, std::uint32_t address) {
    EXPECT_TRUE(IsOpen(handle));
    g_fake.events.push_back("read " + std::to_string(opcode) + " " + std::to_string(length) + " " +
                            std::to_string(address));
    if (opcode == g_fake.failOpcode) return 0;
    if (opcode == device::OP_READ_SETTINGS && length == 30 && address == 0) {
        std::copy(g_fake.settings.begin(), g_fake.settings.end(), buffer);
        return 1;
    }
    if (opcode == device::OP_READ_MEMORY && length == 40 && address == 0x1003000) {
        std::copy(g_fake.note.begin(), g_fake.note.end(), buffer);
        return 1;
    }
    return 0;
}

std::int32_t FakeWrite(device::DeviceHandle, std::int32_t, const std::uint8_t*, std::int32_t,
                       std::uint32_t) {
    g_fake.events.push_back("write");
    return 0;
}

constexpr device::DeviceApi kApi{FakeFindDevice, FakeRead, FakeWrite};

class ReadLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override { g_fake = FakeLogger{}; }
    void TearDown() override {
        for (int fd : g_fake.handles) EXPECT_FALSE(IsOpen(fd)) << "handle left open";
    }

    ReadHooks Hooks() {
        ReadHooks hooks;
        hooks.applyPageLabels = [](device::Language language) {
            g_fake.events.push_back(std::string("labels ") +
                                    (language == device::Language::English ? "en" : "zh"));
        };
        hooks.transferToControls = [] {
            g_fake.events.push_back("transfer [" + HandleState() + "]");
        };
        return hooks;
    }

    std::function<void()> m_duringBox;
    testing_support::BoxRecorder m_recorder{[this](const platform::MessageBoxRequest& box) {
        EXPECT_EQ(box.caption, platform::ApplicationTitle());
        EXPECT_EQ(box.style, platform::MB_OK);
        g_fake.events.push_back("box " + box.text + " [" + HandleState() + "]");
        if (m_duringBox) m_duringBox();
    }};
};

const std::string kSettingsRead = "read 254 30 0";
const std::string kNoteRead = "read 253 40 16789504";  // 0x1003000

TEST_F(ReadLoggerTest, SuccessClosesThenTransfersThenSaysOk) {
    DeviceRecord record;
    EXPECT_EQ(ReadLogger(record, kApi, ReadMode::Interactive, Hooks()), ReadStatus::Ok);
    EXPECT_EQ(g_fake.events,
              (std::vector<std::string>{"find", kSettingsRead, "labels en", kNoteRead,
                                        "transfer [closed]", "box OK! [closed]"}));
    EXPECT_EQ(record.m_strType, "Repetitive T recorder");
    EXPECT_EQ(device::SerialText(record.m_serialDigits), "12345");
    EXPECT_EQ(record.m_strInterval, "600 sec(10 min)");
    EXPECT_EQ(record.m_strDeviceNote, "note");
}

TEST_F(ReadLoggerTest, SilentSuccessShowsNothing) {
    g_fake.settings[29] = 0x00;  // Disposable, English
    DeviceRecord record;
    EXPECT_EQ(ReadLogger(record, kApi, ReadMode::Silent, Hooks()), ReadStatus::Ok);
    EXPECT_EQ(g_fake.events, (std::vector<std::string>{"find", kSettingsRead, "labels en",
                                                       kNoteRead, "transfer [closed]"}));
    EXPECT_EQ(record.m_strType, "Single Use temperature recorder");
}

struct FailureCase {
    const char* what;
    bool present;
    std::int32_t failOpcode;
    bool noMagic;
    ReadStatus status;
    std::vector<std::string> callsBeforeBox;
};

TEST_F(ReadLoggerTest, EachFailureToldBeforeTheHandleIsClosed) {
    const FailureCase cases[] = {
        {"no logger", false, 0, false, ReadStatus::OpenFailed, {"find"}},
        {"settings read",
         true,
         254,
         false,
         ReadStatus::SettingsReadFailed,
         {"find", kSettingsRead}},
        {"no magic", true, 0, true, ReadStatus::NoMagic, {"find", kSettingsRead}},
        {"note read",
         true,
         253,
         false,
         ReadStatus::NoteReadFailed,
         {"find", kSettingsRead, "labels en", kNoteRead}},
    };
    for (const FailureCase& c : cases) {
        for (ReadMode mode : {ReadMode::Interactive, ReadMode::Silent}) {
            SCOPED_TRACE(std::string(c.what) +
                         (mode == ReadMode::Silent ? " (silent)" : " (interactive)"));
            g_fake = FakeLogger{};
            g_fake.present = c.present;
            g_fake.failOpcode = c.failOpcode;
            if (c.noMagic) g_fake.settings[1] = 0x00;

            DeviceRecord record;
            record.m_strDeviceNote = "previous note";
            EXPECT_EQ(ReadLogger(record, kApi, mode, Hooks()), c.status);

            std::vector<std::string> expected = c.callsBeforeBox;
            if (mode == ReadMode::Interactive) {
                expected.push_back(std::string("box ") + ReadStatusMessage(c.status) + " [" +
                                   (c.present ? "open" : "none") + "]");
            }
            EXPECT_EQ(g_fake.events, expected);
            for (int fd : g_fake.handles) EXPECT_FALSE(IsOpen(fd));
            EXPECT_EQ(record.m_strDeviceNote, "previous note");
            if (c.status == ReadStatus::NoteReadFailed) {
                // The decoding steps ran before the note read.
                EXPECT_EQ(record.m_strLanguage, "English");
                EXPECT_EQ(record.m_strType, "Repetitive T recorder");
            } else {
                EXPECT_EQ(record.m_strType, "未连接");
                EXPECT_EQ(record.m_strLanguage, "中文");
            }
        }
    }
}

TEST_F(ReadLoggerTest, FailureMessages) {
    EXPECT_STREQ(ReadStatusMessage(ReadStatus::OpenFailed), "Failed to open vistrel device!");
    EXPECT_STREQ(ReadStatusMessage(ReadStatus::SettingsReadFailed),
                 "Failed to get setting information");
    EXPECT_STREQ(ReadStatusMessage(ReadStatus::NoMagic), "No setting information");
    EXPECT_STREQ(ReadStatusMessage(ReadStatus::NoteReadFailed), "Failed to read media 2");
    EXPECT_STREQ(ReadStatusMessage(ReadStatus::Ok), "OK!");
}

TEST_F(ReadLoggerTest, UnboundEntryPointsCountAsNoLogger) {
    DeviceRecord record;
    EXPECT_EQ(ReadLogger(record, device::DeviceApi{}, ReadMode::Interactive, Hooks()),
              ReadStatus::OpenFailed);
    EXPECT_EQ(g_fake.events,
              (std::vector<std::string>{"box Failed to open vistrel device! [none]"}));
}

TEST_F(ReadLoggerTest, RefreshWhileTheFailureBoxIsOpenKeepsItsResults) {
    // The timer fires inside the page's failure box and refreshes the same record through
    // a second handle; the page's read then only closes its own handle.
    g_fake.failOpcode = 253;
    DeviceRecord record;
    ReadStatus inner = ReadStatus::OpenFailed;
    bool refreshed = false;
    m_duringBox = [&] {
        if (refreshed) return;
        refreshed = true;
        g_fake.failOpcode = 0;
        g_fake.settings[29] = 0x80;  // now Chinese, Disposable
        inner = ReadLogger(record, kApi, ReadMode::Silent, ReadHooks{});
    };
    EXPECT_EQ(ReadLogger(record, kApi, ReadMode::Interactive, Hooks()), ReadStatus::NoteReadFailed);
    EXPECT_EQ(inner, ReadStatus::Ok);
    ASSERT_EQ(g_fake.handles.size(), 2u);
    EXPECT_EQ(record.m_strType, "一次性温度记录仪");
    EXPECT_EQ(record.m_strDeviceNote, "note");
}

TEST_F(ReadLoggerTest, NeverWritesToTheLogger) {
    DeviceRecord record;
    ReadLogger(record, kApi, ReadMode::Silent, Hooks());
    ReadLogger(record, kApi, ReadMode::Interactive, ReadHooks{});  // hooks may be empty
    for (const std::string& e : g_fake.events) EXPECT_NE(e, "write");
}

}  // namespace
}  // namespace info
