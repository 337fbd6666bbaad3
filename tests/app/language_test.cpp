// The window follows the language of the plugged-in logger: every label of every window and
// the four tab titles are relabelled by one tick, the device information page's values fall
// back to the unconnected texts when no logger answers, and the page's own read keeps working
// while ticks fire from inside its message boxes. The expected texts are written out here, so
// a wrong entry in the program's tables fails these tests.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "app/vistrel_dlg.h"
#include "main_dialog_fixture.h"
#include "res/resource.h"
#include "tests/support/sim_logger.h"

namespace {

using app::CVistrelDlg;
using testing_support::OpenDescriptors;

enum class In { Tab, DeviceInfoPage, UnitPage, AlarmPage, IntervalPage, MainDialog };

struct Label {
    In in;
    int id;  // a control of the window, or the tab control of a tab title
    const char* zh;
    const char* en;
};

// Every text that follows the language, as the window shows it after a tick.
constexpr Label kLabels[] = {
    {In::Tab, 1004, "设备信息", "Device Information"},
    {In::Tab, 1005, "单位设定", "Unit Set"},
    {In::Tab, 1006, "报警设定", "Alarm Set"},
    {In::Tab, 1007, "记录间隔设定", "Interval Set"},
    {In::DeviceInfoPage, 1049, "编号:", "ID:"},
    {In::DeviceInfoPage, 1050, "类型:", "Type:"},
    {In::DeviceInfoPage, 1051, "语言:", "Language:"},
    {In::DeviceInfoPage, 1052, "记录间隔:", "Interval:"},
    {In::DeviceInfoPage, 1053, "延时启动:", "Delay:"},
    {In::DeviceInfoPage, 1054, "温度单位:", "Unit:"},
    {In::DeviceInfoPage, 1055, "备注:", "Note:"},
    {In::DeviceInfoPage, 1056, "设备时间:", "Device Time:"},
    {In::DeviceInfoPage, 1057, "温度上/下限:", "Temp. Limit:"},
    {In::DeviceInfoPage, 1058, "湿度上/下限:", "Humi. Limit:"},
    {In::DeviceInfoPage, 1031, "读取设备", "Get Device Info."},
    {In::DeviceInfoPage, 1038, "导出EXCEL", "Excel Output"},
    {In::UnitPage, 1062, "温度单位选择：", "Unit:"},
    {In::AlarmPage, 1063, "温度上限:", "Temp High"},
    {In::AlarmPage, 1064, "温度下限:", "Temp Low"},
    {In::AlarmPage, 1065, "湿度上限:", "Hum High"},
    {In::AlarmPage, 1066, "湿度下限:", "Hum Low"},
    {In::IntervalPage, 1067, "小时", "Hours"},
    {In::IntervalPage, 1068, "分钟", "minutes"},
    {In::IntervalPage, 1069, "秒", "seconds"},
    {In::MainDialog, 1070, "延时启动时间：", "Delay Start Time:"},
    {In::MainDialog, 1068, "分", "Minutes"},
    {In::MainDialog, 1048, "备注:", "Note:"},
    {In::MainDialog, 1045, "时间：", "DateTime:"},
    {In::MainDialog, 1000, "设定", "Set"},
    {In::MainDialog, 1, "结束", "Close"},
};

// The device information page's values: of the Chinese logger, of the English one, and
// with no logger.
struct Value {
    int id;
    const char* chinese;
    const char* english;
    const char* none;
};

constexpr Value kValues[] = {
    {1039, "12345", "87654321", "0"},
    {1041, "重复性温湿度记录仪", "Repetitive TI recorder", "未连接"},
    {1040, "中文", "English", "中文"},
    {1042, "600秒(10分钟)", "59 sec(0 min)", "0秒"},
    {1043, "10分", "5 min", "0分"},
    {1044, "℃", "℉", "℃"},
    {1045, "23/5/7 8:30:0", "24/3/5 9:7:0", "年/月/日 时:分:秒"},
    {1046, "25.5℃/-12.3℃", "-40.0℉/-112.0℉", "--/--"},
    {1047, "80.0%RH/20.0%RH", "--/--", "--/--"},
    {1048, "冷链 A1", "Cold room 7", ""},
};

sim::LoggerOptions ChineseLogger() {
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
    o.start = {43, 5, 7, 8, 30, 0};
    o.note = "冷链 A1";
    return o;
}

sim::LoggerOptions EnglishLogger() {
    sim::LoggerOptions o;
    o.type = sim::LoggerType::RepetitiveTI;
    o.language = sim::Language::English;
    o.serial = "87654321";
    o.unit = 1;
    o.intervalSeconds = 59;
    o.startDelayMinutes = 5;
    o.tempHighTenths = -400;
    o.tempLowTenths = -1120;
    o.humHighTenths = 0;
    o.humLowTenths = 0;
    o.start = {44, 3, 5, 9, 7, 0};
    o.note = "Cold room 7";
    return o;
}

enum class Column { Chinese, English, None };

class Language : public MainDialogFixture {
  protected:
    static std::string Shown(CVistrelDlg& dlg, const Label& label) {
        switch (label.in) {
            case In::Tab:
                for (app::CibTabCtrl* host :
                     {&dlg.m_tabDeviceInfo, &dlg.m_tabUnit, &dlg.m_tabAlarm, &dlg.m_tabInterval}) {
                    if (host->objectName() == QString::number(label.id)) {
                        return host->GetItemText(0);
                    }
                }
                ADD_FAILURE() << "no tab host " << label.id;
                return {};
            case In::DeviceInfoPage:
                return dlg.m_pDeviceInfoPage->GetDlgItemText(label.id);
            case In::UnitPage:
                return dlg.m_pUnitPage->GetDlgItemText(label.id);
            case In::AlarmPage:
                return dlg.m_pAlarmPage->GetDlgItemText(label.id);
            case In::IntervalPage:
                return dlg.m_pIntervalPage->GetDlgItemText(label.id);
            case In::MainDialog:
                return dlg.GetDlgItemText(label.id);
        }
        return {};
    }

    static std::vector<std::string> AllLabels(CVistrelDlg& dlg) {
        std::vector<std::string> shown;
        for (const Label& label : kLabels) shown.push_back(Shown(dlg, label));
        return shown;
    }

    static void ExpectLabels(CVistrelDlg& dlg, device::Language language, const char* when) {
        for (const Label& label : kLabels) {
            const char* expected = language == device::Language::English ? label.en : label.zh;
            EXPECT_EQ(Shown(dlg, label), expected) << when << ": control " << label.id;
        }
    }

    static void ExpectValues(CVistrelDlg& dlg, Column column, const char* when) {
        for (const Value& value : kValues) {
            const char* expected = column == Column::Chinese   ? value.chinese
                                   : column == Column::English ? value.english
                                                               : value.none;
            EXPECT_EQ(dlg.m_pDeviceInfoPage->GetDlgItemText(value.id), expected)
                << when << ": control " << value.id;
        }
    }

    // Lets the dialog's own timer fire once (its tick runs before this returns).
    static void WaitForTick(CVistrelDlg& dlg) {
        ASSERT_NE(dlg.Timer(), nullptr);
        QEventLoop loop;
        QObject::connect(dlg.Timer(), &QTimer::timeout, &loop, &QEventLoop::quit);
        QTimer::singleShot(3000, &loop, [&] {
            ADD_FAILURE() << "no tick within 3 s";
            loop.quit();
        });
        loop.exec();
    }

    static void ClickRead(CVistrelDlg& dlg) {
        dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kReadDevice)->click();
    }
};

TEST_F(Language, EveryLabelFollowsEachLoggerWithinOneTickAndStaysWhenNoneAnswers) {
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        ASSERT_TRUE(dlg.IsBound());
        // The resource texts differ from the relabelled Chinese ones (full-width colons).
        EXPECT_EQ(dlg.m_pDeviceInfoPage->GetDlgItemText(1049), "编号：");
        EXPECT_EQ(dlg.GetDlgItemText(1070), "延时启动时间");

        PlugLogger(ChineseLogger());
        WaitForTick(dlg);  // the window's own timer, not a call made by the test
        ExpectLabels(dlg, device::Language::Chinese, "Chinese logger");
        ExpectValues(dlg, Column::Chinese, "Chinese logger");

        Unplug();
        PlugLogger(EnglishLogger());
        dlg.OnTimer(0);
        ExpectLabels(dlg, device::Language::English, "English logger");
        ExpectValues(dlg, Column::English, "English logger");

        Unplug();
        dlg.OnTimer(0);
        ExpectLabels(dlg, device::Language::English, "no logger after English");
        ExpectValues(dlg, Column::None, "no logger after English");
        // The tab hosts keep the titles they were given.
        EXPECT_EQ(dlg.m_tabInterval.m_titles, std::vector<std::string>{"记录间隔设定"});

        // Plugged in between ticks: the next tick relabels back.
        PlugLogger(ChineseLogger());
        dlg.OnTimer(0);
        ExpectLabels(dlg, device::Language::Chinese, "Chinese logger again");
        ExpectValues(dlg, Column::Chinese, "Chinese logger again");
    });
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(Language, DisposableEnglishLoggerIsNamedDifferentlyByTheReadAndByTheTick) {
    struct Case {
        device::Language language;
        const char* afterRead;
        const char* afterTick;
    };
    const Case cases[] = {
        {device::Language::English, "Disposable T recorder", "Single Use temperature recorder"},
        {device::Language::Chinese, "一次性温度记录仪", "一次性温度记录仪"},
    };
    for (const Case& c : cases) {
        sim::LoggerOptions o;
        o.type = sim::LoggerType::Disposable;
        o.language = testing_support::SimLanguage(c.language);
        PlugLogger(o);
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] {
            for (int round = 0; round < 2; ++round) {
                ClickRead(dlg);
                EXPECT_EQ(dlg.m_pDeviceInfoPage->GetDlgItemText(1041), c.afterRead) << round;
                dlg.OnTimer(0);
                EXPECT_EQ(dlg.m_pDeviceInfoPage->GetDlgItemText(1041), c.afterTick) << round;
            }
        });
        EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"OK!", "OK!"}));
        recorder.boxes.clear();
        Unplug();
    }
}

TEST_F(Language, ALoggerWithoutTheMagicBytesIsAbsentOnEveryTick) {
    sim::Faults noMagic;
    noMagic.noMagic = true;
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        // From the start: nothing is relabelled, the labels keep their resource texts.
        PlugLogger(EnglishLogger(), noMagic);
        const std::vector<std::string> resourceTexts = AllLabels(dlg);
        const int descriptors = OpenDescriptors();
        for (int tick = 0; tick < 3; ++tick) {
            dlg.OnTimer(0);
            EXPECT_EQ(AllLabels(dlg), resourceTexts) << tick;
            ExpectValues(dlg, Column::None, "no magic bytes");
        }
        EXPECT_EQ(OpenDescriptors(), descriptors);

        // After an English logger: the window stays English, the values are reset.
        Unplug();
        PlugLogger(EnglishLogger());
        dlg.OnTimer(0);
        Unplug();
        PlugLogger(ChineseLogger(), noMagic);
        for (int tick = 0; tick < 3; ++tick) {
            dlg.OnTimer(0);
            ExpectLabels(dlg, device::Language::English, "no magic bytes after English");
            ExpectValues(dlg, Column::None, "no magic bytes after English");
        }
        EXPECT_EQ(OpenDescriptors(), descriptors);
    });
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(Language, AFailedNoteReadLeavesOnlyThePagesOwnLabelsInTheLoggersLanguage) {
    sim::Faults noteFails;
    noteFails.rules.push_back({device::OP_READ_MEMORY, device::kNoteAreaAddress, 0});
    PlugLogger(EnglishLogger(), noteFails);
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        const std::vector<std::string> before = AllLabels(dlg);
        dlg.OnTimer(0);
        // The decoding ran before the note read: the page's labels are English, its values
        // are reset, and the rest of the window is not relabelled.
        const std::vector<std::string> after = AllLabels(dlg);
        for (std::size_t i = 0; i < std::size(kLabels); ++i) {
            const Label& label = kLabels[i];
            if (label.in == In::DeviceInfoPage) {
                EXPECT_EQ(after[i], label.en) << label.id;
            } else {
                EXPECT_EQ(after[i], before[i]) << label.id;
            }
        }
        ExpectValues(dlg, Column::None, "note read fails");
    });
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(Language, UnpluggedWhileThePagesOkBoxIsOpen) {
    PlugLogger(EnglishLogger());
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        dlg.OnTimer(0);
        const int descriptors = OpenDescriptors();
        int descriptorsInBox = -1;
        bool once = false;
        recorder.whileOpen = [&] {
            if (std::exchange(once, true)) return;
            descriptorsInBox = OpenDescriptors();
            Unplug();
            dlg.OnTimer(0);
        };
        ClickRead(dlg);
        // "OK!" comes after the close; the tick inside the box reset the page, and nothing
        // after the box undid that.
        EXPECT_EQ(descriptorsInBox, descriptors);
        ExpectValues(dlg, Column::None, "unplugged inside OK!");
        ExpectLabels(dlg, device::Language::English, "unplugged inside OK!");
        EXPECT_EQ(OpenDescriptors(), descriptors);
        dlg.OnTimer(0);
        ExpectValues(dlg, Column::None, "tick after OK!");
    });
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"OK!"});
}

TEST_F(Language, TicksWhileThePagesFailureBoxHoldsTheLogger) {
    sim::Faults noteFails;
    noteFails.rules.push_back({device::OP_READ_MEMORY, device::kNoteAreaAddress, 0});
    PlugLogger(EnglishLogger(), noteFails);
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        const int descriptors = OpenDescriptors();
        int descriptorsInBox = -1;
        bool once = false;
        recorder.whileOpen = [&] {
            if (std::exchange(once, true)) return;
            descriptorsInBox = OpenDescriptors();
            // A second open while the page still holds the logger, then the logger goes.
            dlg.OnTimer(0);
            Unplug();
            dlg.OnTimer(0);
        };
        ClickRead(dlg);
        EXPECT_EQ(descriptorsInBox, descriptors + 1);  // held while the box is open
        EXPECT_EQ(OpenDescriptors(), descriptors);     // and closed once it is dismissed
        ExpectValues(dlg, Column::None, "failure box");
        EXPECT_EQ(dlg.m_pDeviceInfoPage->GetDlgItemText(1049), "ID:");
        EXPECT_EQ(dlg.m_tabDeviceInfo.GetItemText(0), "设备信息");
    });
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Failed to read media 2"});
}

TEST_F(Language, PluggedInWhileThePagesOpenFailureIsShown) {
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        const int descriptors = OpenDescriptors();
        bool once = false;
        recorder.whileOpen = [&] {
            if (std::exchange(once, true)) return;
            PlugLogger(ChineseLogger());
            dlg.OnTimer(0);
        };
        ClickRead(dlg);
        // The failed read changes nothing after its box: the tick's refresh stands.
        ExpectLabels(dlg, device::Language::Chinese, "plugged inside the open failure");
        ExpectValues(dlg, Column::Chinese, "plugged inside the open failure");
        EXPECT_EQ(OpenDescriptors(), descriptors);
    });
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Failed to open vistrel device!"});
}

}  // namespace
