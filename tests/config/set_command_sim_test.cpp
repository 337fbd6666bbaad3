// The Set command against simulated loggers, through our device library loaded by its full
// path: what each run leaves in the logger's memory, and what each transfer failure leaves.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/set_command.h"
#include "device/contract.h"
#include "device/directory_sector.h"
#include "tests/support/box_recorder.h"
#include "tests/support/descriptors.h"
#include "tests/support/sim_logger.h"

namespace {

using Area = std::array<std::uint8_t, device::kAreaSize>;
using device::DeviceType;

using testing_support::IsOpen;

// The library's entry points, wrapped to learn the handle the command was given.
device::DeviceApi g_library;
device::DeviceHandle g_handle = 0;
int g_opens = 0;

device::DeviceHandle RecordingFindDevice(const char16_t* vendor, const char16_t* product,
                                         std::int32_t index) {
    ++g_opens;
    g_handle = g_library.findDevice(vendor, product, index);
    return g_handle;
}

const device::DeviceApi& Api() {
    static device::DeviceApi api;
    api = g_library;
    api.findDevice = RecordingFindDevice;
    return api;
}

// The bytes the directory sector update owns, with the values a serial gives them.
std::vector<std::pair<std::size_t, std::uint8_t>> NameBytes(const std::string& serial) {
    const std::string longName = serial + ".PDF";
    const std::string shortName = serial + "PDF";
    std::uint8_t sum = 0;
    for (const char c : shortName) {
        sum = static_cast<std::uint8_t>(((sum >> 1) | ((sum & 1) << 7)) +
                                        static_cast<std::uint8_t>(c));
    }
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    for (std::size_t i = 0; i < 8; ++i) bytes.emplace_back(i, serial[i]);
    const std::size_t longAt[12] = {33, 35, 37, 39, 41, 46, 48, 50, 52, 54, 56, 60};
    for (std::size_t i = 0; i < 12; ++i) bytes.emplace_back(longAt[i], longName[i]);
    bytes.emplace_back(45, sum);
    for (std::size_t i = 0; i < 8; ++i) bytes.emplace_back(64 + i, serial[i]);
    return bytes;
}

class SetCommandSim : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_library = std::make_unique<testing_support::SimLibrary>(VISTREL_TEST_SCSI_DLL);
        ASSERT_NE(s_library->module(), nullptr) << VISTREL_TEST_SCSI_DLL;
        g_library = s_library->api;
        ASSERT_TRUE(g_library.bound());
    }
    static void TearDownTestSuite() {
        s_library.reset();
        g_library = {};
    }

    void SetUp() override {
        ASSERT_TRUE(g_library.bound());
        ASSERT_TRUE(m_folder.ok());
        g_handle = 0;
        g_opens = 0;
    }

    // A logger of the type with its serial, a note, and bytes outside the areas' owned parts
    // that a run must keep.
    sim::Image Plug(DeviceType type, const std::string& serial) {
        sim::LoggerOptions options;
        options.type = testing_support::SimType(type);
        options.serial = serial;
        options.note = "出厂备注";
        options.samples = 12;
        std::string error;
        std::optional<sim::Image> image = sim::CreateLogger(options, error);
        EXPECT_TRUE(image) << error;
        if (!image) return {};
        for (std::size_t i = 96; i < device::kAreaSize; ++i) {
            image->directory[i] = static_cast<std::uint8_t>(i * 7);
        }
        for (std::size_t i = 40; i < device::kAreaSize; ++i) {
            image->note[i] = static_cast<std::uint8_t>(i * 3);
        }
        EXPECT_TRUE(sim::PlugImage(*image, m_dir, "logger", error)) << error;
        return *image;
    }

    sim::Image Stored() {
        std::string error;
        std::optional<sim::Image> image = sim::LoadImage(m_dir + "/logger.img", error);
        EXPECT_TRUE(image) << error;
        return image ? *image : sim::Image{};
    }

    void SetFaults(const sim::Faults& faults) {
        std::string error;
        ASSERT_TRUE(sim::ModifyImage(
            m_dir + "/logger.img",
            [&](sim::Image& image, std::string&) {
                image.faults = faults;
                return true;
            },
            error))
            << error;
    }

    static config::SetInputs Entries(DeviceType type) {
        config::SetInputs in;
        auto& e = in.entries;
        e.unitIndex = 0;
        e.tempHigh = 30;
        e.tempLow = -20.5;
        e.humHighPercent = type == DeviceType::RepetitiveT ? 0 : 80;
        e.humLowPercent = type == DeviceType::RepetitiveT ? 0 : 20;
        e.hours = 1;
        e.minutes = 2;
        e.seconds = 30;
        e.delayMinutes = 15;
        e.clock = device::ClockEntry{2024, 2, 29, 23, 59, 50};
        e.timeZone = 0;
        in.note = u"一二三四五六七八九十一二三四五六七八九十";  // 40 bytes in GBK
        return in;
    }

    // Bytes 0-28 these entries give, with the logger's serial.
    static std::vector<std::uint8_t> Expected(DeviceType type, const std::string& serial) {
        const bool th = type != DeviceType::RepetitiveT;
        std::vector<std::uint8_t> b = {0x5A,
                                       0xA5,
                                       0,
                                       0,
                                       0x2C,
                                       0x01,
                                       0x33,
                                       0xFF,
                                       th ? std::uint8_t{0x20} : std::uint8_t{0},
                                       th ? std::uint8_t{0x03} : std::uint8_t{0},
                                       th ? std::uint8_t{0xC8} : std::uint8_t{0},
                                       0,
                                       0xA6,
                                       0x0E,
                                       15,
                                       44,
                                       2,
                                       29,
                                       23,
                                       59,
                                       50};
        for (const char c : serial) b.push_back(static_cast<std::uint8_t>(c - '0'));
        return b;
    }

    // The one box of a run that opened the logger: shown over the open handle, which is
    // closed when the run ends.
    void ExpectOneBoxThenClosed(const std::string& text) {
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], text);
        EXPECT_EQ(g_opens, 1);
        ASSERT_NE(g_handle, 0);
        EXPECT_TRUE(m_openAtBox[0]) << "the box comes before the close";
        EXPECT_FALSE(IsOpen(g_handle));
    }

    static std::unique_ptr<testing_support::SimLibrary> s_library;
    testing_support::SimFolder m_folder{"set_sim"};
    const std::string& m_dir = m_folder.path();
    std::vector<std::string> m_boxes;
    std::vector<bool> m_openAtBox;
    testing_support::BoxRecorder m_recorder{[this](const platform::MessageBoxRequest& r) {
        m_boxes.push_back(r.text);
        m_openAtBox.push_back(IsOpen(g_handle));
    }};
};

std::unique_ptr<testing_support::SimLibrary> SetCommandSim::s_library;

std::vector<std::uint8_t> First29(const device::SettingsBytes& b) {
    return {b.begin(), b.begin() + 29};
}

TEST_F(SetCommandSim, FullRunOnEachConfigurableType) {
    const struct {
        DeviceType type;
        const char* serial;
    } loggers[] = {
        {DeviceType::RepetitiveTI, "10000009"},
        {DeviceType::RepetitiveT, "20230456"},
        {DeviceType::RepetitiveTH, "98765432"},
    };
    for (const auto& l : loggers) {
        SCOPED_TRACE(l.serial);
        TearDown();
        m_boxes.clear();
        m_openAtBox.clear();
        SetUp();
        const sim::Image before = Plug(l.type, l.serial);
        EXPECT_EQ(config::RunSet(Api(), Entries(l.type)), config::SetStatus::Ok);
        ASSERT_EQ(m_boxes, std::vector<std::string>{"OK!"});
        EXPECT_FALSE(m_openAtBox[0]) << "the handle is closed before \"OK!\"";
        EXPECT_FALSE(IsOpen(g_handle));

        const sim::Image after = Stored();
        EXPECT_EQ(First29(after.settings), Expected(l.type, l.serial));
        // The logger answers its flags in byte 29, not the time zone 0 that was sent.
        EXPECT_EQ(after.lastTimeZone, std::optional<std::uint8_t>(0));
        EXPECT_NE(after.SettingsAnswer()[29], 0);
        EXPECT_EQ(after.deviceFlags, before.deviceFlags);

        Area sector = before.directory;
        for (const auto& [offset, value] : NameBytes(l.serial)) sector[offset] = value;
        EXPECT_EQ(after.directory, sector);
        EXPECT_EQ(std::string(after.directory.begin() + 64, after.directory.begin() + 75),
                  std::string(l.serial) + "PDF");

        Area note = before.note;
        const std::vector<std::uint8_t> gbk = {0xD2, 0xBB, 0xB6, 0xFE, 0xC8, 0xFD, 0xCB,
                                               0xC4, 0xCE, 0xE5, 0xC1, 0xF9, 0xC6, 0xDF,
                                               0xB0, 0xCB, 0xBE, 0xC5, 0xCA, 0xAE};
        for (std::size_t i = 0; i < 40; ++i) note[i] = gbk[i % 20];
        EXPECT_EQ(after.note, note);
        EXPECT_EQ(after.low, before.low) << "the record is not touched";
    }
}

TEST_F(SetCommandSim, DisposableLoggerIsRefusedAndUntouched) {
    const sim::Image before = Plug(DeviceType::Disposable, "31415926");
    EXPECT_EQ(config::RunSet(Api(), Entries(DeviceType::RepetitiveTH)), config::SetStatus::Refused);
    ExpectOneBoxThenClosed("一次性使用设备不可配置！");
    EXPECT_EQ(Stored(), before);
}

TEST_F(SetCommandSim, NoLoggerPluggedIn) {
    EXPECT_EQ(config::RunSet(Api(), Entries(DeviceType::RepetitiveTH)),
              config::SetStatus::OpenFailed);
    EXPECT_EQ(m_boxes, std::vector<std::string>{"打开设备失败!"});
}

// Each transfer of steps 15 to 19 fails in turn; the logger keeps what the steps before it
// wrote and nothing after.
TEST_F(SetCommandSim, EachTransferFailureLeavesTheLoggerAsFarAsItGot) {
    enum class Was { Old, New };
    struct Case {
        const char* name;
        sim::Faults faults;
        config::SetStatus status;
        const char* text;
        Was settings, directory, note;
    };
    using S = config::SetStatus;
    const auto rule = [](std::int32_t opcode, std::optional<std::uint32_t> address,
                         std::uint32_t nth) {
        sim::Faults f;
        f.rules.push_back({opcode, address, nth});
        return f;
    };
    sim::Faults noMagic;
    noMagic.noMagic = true;
    const std::uint32_t dir = device::kDirectorySectorAddress;
    const std::uint32_t note = device::kNoteAreaAddress;
    const Case cases[] = {
        {"settings write", rule(device::OP_WRITE_SETTINGS, 0, 0), S::SettingsWriteFailed,
         "Failed to write setting information", Was::Old, Was::Old, Was::Old},
        {"settings read-back", rule(device::OP_READ_SETTINGS, 0, 2), S::SettingsVerifyReadFailed,
         "Failed to verify setting information", Was::New, Was::Old, Was::Old},
        {"settings differ", noMagic, S::SettingsMismatch, "Error Setting,Please Check", Was::New,
         Was::Old, Was::Old},
        {"sector read", rule(device::OP_READ_MEMORY, dir, 1), S::DirectoryReadFailed,
         "Failed to read media 1", Was::New, Was::Old, Was::Old},
        {"sector write", rule(device::OP_WRITE_MEMORY, dir, 0), S::DirectoryWriteFailed,
         "Failed to write media 1", Was::New, Was::Old, Was::Old},
        {"sector read-back", rule(device::OP_READ_MEMORY, dir, 2), S::DirectoryVerifyReadFailed,
         "Failed to read media 1", Was::New, Was::New, Was::Old},
        {"note read", rule(device::OP_READ_MEMORY, note, 1), S::NoteAreaReadFailed,
         "Failed to read media 2", Was::New, Was::New, Was::Old},
        {"note write", rule(device::OP_WRITE_MEMORY, note, 0), S::NoteAreaWriteFailed,
         "Failed to write media 2", Was::New, Was::New, Was::Old},
        {"note read-back", rule(device::OP_READ_MEMORY, note, 2), S::NoteAreaVerifyReadFailed,
         "Failed to read media 2", Was::New, Was::New, Was::New},
    };
    const std::string serial = "20240229";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_boxes.clear();
        m_openAtBox.clear();
        SetUp();
        const sim::Image before = Plug(DeviceType::RepetitiveTH, serial);
        SetFaults(c.faults);
        EXPECT_EQ(config::RunSet(Api(), Entries(DeviceType::RepetitiveTH)), c.status);
        ExpectOneBoxThenClosed(c.text);

        const sim::Image after = Stored();
        EXPECT_EQ(First29(after.settings), c.settings == Was::New
                                               ? Expected(DeviceType::RepetitiveTH, serial)
                                               : First29(before.settings));
        EXPECT_EQ(after.lastTimeZone.has_value(), c.settings == Was::New);
        EXPECT_EQ(after.directory == before.directory, c.directory == Was::Old);
        EXPECT_EQ(after.note == before.note, c.note == Was::Old);
        if (c.directory == Was::New) {
            for (const auto& [offset, value] : NameBytes(serial)) {
                EXPECT_EQ(after.directory[offset], value) << offset;
            }
        }
    }
}

}  // namespace
