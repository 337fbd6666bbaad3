// The read operation against our device library, loaded as the program loads it, serving
// simulated loggers from a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "info/read_logger.h"
#include "platform/paths.h"
#include "tests/support/box_recorder.h"
#include "tests/support/descriptors.h"
#include "tests/support/sim_logger.h"

namespace info {
namespace {

using testing_support::OpenDescriptors;

class ReadLoggerSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.ok());
        ASSERT_NE(m_library.module(), nullptr) << "SCSI.dll beside the test";
        ASSERT_TRUE(m_library.bound());
        m_descriptors = OpenDescriptors();
    }

    void Plug(const sim::LoggerOptions& options, const sim::Faults& faults = {}) {
        std::string error;
        ASSERT_TRUE(testing_support::PlugLogger(m_dir, options, faults, error)) << error;
    }

    ReadStatus Read(DeviceRecord& record, ReadMode mode) {
        ReadHooks hooks;
        hooks.applyPageLabels = [this](device::Language l) { m_labels.push_back(l); };
        hooks.transferToControls = [this] { ++m_transfers; };
        return ReadLogger(record, m_library.api, mode, hooks);
    }

    testing_support::SimFolder m_folder{"info-sim"};
    const std::string& m_dir = m_folder.path();
    testing_support::SimLibrary m_library{platform::GetModuleDirPath(device::kLibraryFileName)};
    std::vector<std::string> m_boxes;
    std::vector<int> m_descriptorsAtBox;
    testing_support::BoxRecorder m_recorder{[this](const platform::MessageBoxRequest& box) {
        m_boxes.push_back(box.text);
        m_descriptorsAtBox.push_back(OpenDescriptors());
    }};
    std::vector<device::Language> m_labels;
    int m_transfers = 0;
    int m_descriptors = 0;
};

TEST_F(ReadLoggerSimTest, ChineseTemperatureHumidityLogger) {
    sim::LoggerOptions o;
    o.type = sim::LoggerType::RepetitiveTH;
    o.language = sim::Language::Chinese;
    o.serial = "00012345";
    o.intervalSeconds = 600;
    o.startDelayMinutes = 10;
    o.tempHighTenths = 255;
    o.tempLowTenths = -123;
    o.humHighTenths = 800;
    o.humLowTenths = 200;
    o.note = "冷链 A1";
    Plug(o);

    DeviceRecord record;
    ASSERT_EQ(Read(record, ReadMode::Interactive), ReadStatus::Ok);
    EXPECT_EQ(m_boxes, std::vector<std::string>{"OK!"});
    EXPECT_EQ(m_descriptorsAtBox.front(), m_descriptors);  // closed before "OK!"
    EXPECT_EQ(m_labels, std::vector<device::Language>{device::Language::Chinese});
    EXPECT_EQ(m_transfers, 1);
    EXPECT_EQ(device::SerialText(record.m_serialDigits), "12345");
    EXPECT_EQ(record.m_strType, "重复性温湿度记录仪");
    EXPECT_EQ(record.m_strLanguage, "中文");
    EXPECT_EQ(record.m_strInterval, "600秒(10分钟)");
    EXPECT_EQ(record.m_strDelay, "10分");
    EXPECT_EQ(record.m_strUnit, "℃");
    EXPECT_EQ(record.m_strTempLimit, "25.5℃/-12.3℃");
    EXPECT_EQ(record.m_strHumiLimit, "80.0%RH/20.0%RH");
    EXPECT_EQ(record.m_strDeviceNote, "冷链 A1");
}

TEST_F(ReadLoggerSimTest, EnglishDisposableLoggerOnTheSilentRefresh) {
    sim::LoggerOptions o;
    o.type = sim::LoggerType::Disposable;
    o.language = sim::Language::English;
    o.serial = "12345678";
    o.unit = 1;
    o.intervalSeconds = 59;
    o.note = std::string(40, 'x');
    Plug(o);

    DeviceRecord record;
    ASSERT_EQ(Read(record, ReadMode::Silent), ReadStatus::Ok);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(OpenDescriptors(), m_descriptors);
    EXPECT_EQ(record.m_strType, "Single Use temperature recorder");
    EXPECT_EQ(record.m_strLanguage, "English");
    EXPECT_EQ(record.m_strInterval, "59 sec(0 min)");
    EXPECT_EQ(record.m_strUnit, "℉");
    EXPECT_EQ(device::SerialText(record.m_serialDigits), "12345678");
    EXPECT_EQ(record.m_strDeviceNote, std::string(40, 'x'));

    // The page's own read names the same logger differently.
    ASSERT_EQ(Read(record, ReadMode::Interactive), ReadStatus::Ok);
    EXPECT_EQ(record.m_strType, "Disposable T recorder");
}

TEST_F(ReadLoggerSimTest, EachFailureOfTheLogger) {
    sim::FaultRule settingsRead;
    settingsRead.opcode = device::OP_READ_SETTINGS;
    sim::FaultRule noteRead;
    noteRead.address = device::kNoteAreaAddress;
    sim::Faults settingsFault;
    settingsFault.rules = {settingsRead};
    sim::Faults noteFault;
    noteFault.rules = {noteRead};
    sim::Faults noMagic;
    noMagic.noMagic = true;
    sim::Faults dropped;
    dropped.dropAfter = 1;  // answers the settings, then drops off
    const struct {
        const char* what;
        bool plugged;
        sim::Faults faults;
        ReadStatus status;
    } cases[] = {
        {"no logger", false, {}, ReadStatus::OpenFailed},
        {"settings read", true, settingsFault, ReadStatus::SettingsReadFailed},
        {"no magic", true, noMagic, ReadStatus::NoMagic},
        {"note read", true, noteFault, ReadStatus::NoteReadFailed},
        {"dropped off", true, dropped, ReadStatus::NoteReadFailed},
    };
    for (const auto& c : cases) {
        for (ReadMode mode : {ReadMode::Interactive, ReadMode::Silent}) {
            SCOPED_TRACE(std::string(c.what) + (mode == ReadMode::Silent ? " silent" : ""));
            std::filesystem::remove(m_dir + "/logger.img");
            if (c.plugged) Plug(sim::LoggerOptions{}, c.faults);
            m_boxes.clear();
            m_descriptorsAtBox.clear();
            m_transfers = 0;

            DeviceRecord record;
            EXPECT_EQ(Read(record, mode), c.status);
            EXPECT_EQ(m_transfers, 0);
            EXPECT_EQ(OpenDescriptors(), m_descriptors) << "handle closed";
            if (mode == ReadMode::Silent) {
                EXPECT_TRUE(m_boxes.empty());
            } else {
                ASSERT_EQ(m_boxes.size(), 1u);
                EXPECT_EQ(m_boxes[0], ReadStatusMessage(c.status));
                // Told while the logger is still held, when it was opened.
                EXPECT_EQ(m_descriptorsAtBox[0], m_descriptors + (c.plugged ? 1 : 0));
            }
        }
    }
}

}  // namespace
}  // namespace info
