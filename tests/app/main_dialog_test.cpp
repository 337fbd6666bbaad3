#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "app/about_dlg.h"
#include "app/vistrel_dlg.h"
#include "config/set_command.h"
#include "main_dialog_fixture.h"
#include "res/icons.h"
#include "res/resource.h"
#include "tests/support/sim_logger.h"

namespace {

using app::CVistrelDlg;
using namespace res;

constexpr const char* kLibraryLackingRead = VISTREL_TEST_SCSI_LACKS_READ;

constexpr const char* kDefaultsInOrder =
    "[Setting]\nDelay=0\nTimeZone=1\nUnit=0\nHighH=0\nHighT=0\nLowH=0\nLowT=0\n"
    "Hours=0\nMinutes=0\nSeconds=0\n";

// Each test has its own settings file and its own (empty) folder of simulated loggers.
class MainDialog : public MainDialogFixture {
  protected:
    void Plug(device::Language language,
              device::DeviceType type = device::DeviceType::RepetitiveT) {
        sim::LoggerOptions options;
        options.language = testing_support::SimLanguage(language);
        options.type = testing_support::SimType(type);
        options.serial = "00012345";
        PlugLogger(options);
    }
};

TEST_F(MainDialog, StartsWithoutSettingsFileAndWritesTheTenKeysAtClose) {
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        EXPECT_TRUE(dlg.IsBound());
        EXPECT_EQ(Text(dlg, main_dlg::kDelay), "0");
        EXPECT_EQ(dlg.m_comboTimeZone.currentIndex(), 1);
        EXPECT_EQ(dlg.m_comboTimeZone.currentText(), "+00:00 UT 全球时间");
        EXPECT_TRUE(dlg.Timer() && dlg.Timer()->isActive());
        EXPECT_EQ(dlg.Timer()->interval(), 1000);
        EXPECT_EQ(dlg.windowTitle(), "Quendal Data Logger V1.02");
        // Every tab shows its page over its pane, below the strip.
        const QRect tab = dlg.m_tabUnit.geometry();
        EXPECT_EQ(dlg.m_pUnitPage->geometry(),
                  QRect(tab.x() + 3, tab.y() + 25, tab.width() - 7, tab.height() - 30));
        EXPECT_TRUE(dlg.m_pDeviceInfoPage->isVisible());
        EXPECT_EQ(dlg.m_tabInterval.GetItemText(0), "记录间隔设定");
        // No logger: the tick resets the page to the unconnected texts.
        dlg.OnTimer(0);
        EXPECT_EQ(Text(*dlg.m_pDeviceInfoPage, info_page::kType), "未连接");
        EXPECT_EQ(Text(*dlg.m_pDeviceInfoPage, info_page::kSerial), "0");
    });
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_EQ(ReadFile(Ini()), kDefaultsInOrder);
}

// On a PC set to China time the clock gives exactly these figures; other zones of the PC are
// the subject of the clock tests in hardening_test.cpp.
TEST_F(MainDialog, ClockFollowsTheTimeZoneIndex) {
    const ScopedPcTimeZone chinaTime("CST-8");
    const platform::CTime now(1700000000);
    EXPECT_EQ(app::ClockValue(now, 0).GetTime(), 1700000000);
    EXPECT_EQ(app::ClockValue(now, 1).GetTime(), 1700000000 - 28800);
    EXPECT_EQ(app::ClockValue(now, -1).GetTime(), 1700000000 + 28800);

    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        for (const int index : {0, 1, -1}) {
            dlg.m_comboTimeZone.setCurrentIndex(index);
            const std::int64_t before = platform::CTime::GetCurrentTime().GetTime();
            dlg.OnTimer(0);
            const std::int64_t after = platform::CTime::GetCurrentTime().GetTime();
            const auto* field = dlg.GetDlgItemAs<QDateTimeEdit>(main_dlg::kTime);
            const std::int64_t shown =
                QDateTime(field->date(), field->time(), Qt::LocalTime).toSecsSinceEpoch();
            EXPECT_GE(shown, before - index * 28800) << index;
            EXPECT_LE(shown, after - index * 28800) << index;
            EXPECT_EQ(dlg.m_dateClock, dlg.m_timeClock);
        }
    });
}

TEST_F(MainDialog, TimeZoneKeepsItsLowEightBitsAndAnUnknownIndexSelectsNothing) {
    WriteFile(Ini(), "[Setting]\nTimeZone=256\n");
    {
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] { EXPECT_EQ(dlg.m_comboTimeZone.currentIndex(), 0); });
    }
    WriteFile(Ini(), "[Setting]\nTimeZone=5\n");
    {
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] { EXPECT_EQ(dlg.m_comboTimeZone.currentIndex(), -1); });
    }
    EXPECT_NE(ReadFile(Ini()).find("TimeZone=5\n"), std::string::npos);
}

TEST_F(MainDialog, WithoutTheLibraryThereAreNoPagesAndNoTimer) {
    WriteFile(Ini(), "[Setting]\nDelay=9\n");
    CVistrelDlg dlg(settings.File("SCSI.dll"), Ini());
    Run(dlg, [&] {
        EXPECT_FALSE(dlg.IsBound());
        EXPECT_EQ(dlg.m_hDeviceLibrary, nullptr);
        EXPECT_EQ(dlg.Timer(), nullptr);
        EXPECT_EQ(dlg.m_tabDeviceInfo.GetItemCount(), 0);
        EXPECT_EQ(dlg.m_tabDeviceInfo.m_nCurrent, -1);
        EXPECT_EQ(Text(dlg, main_dlg::kDelay), "9");
        // The clock keeps time value 0; the Set button touches nothing.
        EXPECT_EQ(dlg.m_dateClock.GetTime(), 0);
        dlg.GetDlgItemAs<QLineEdit>(main_dlg::kDelay)->setText("");
        dlg.OnSet();
        dlg.move(dlg.pos() + QPoint(5, 5));
    });
    EXPECT_EQ(recorder.Texts(),
              (std::vector<std::string>{"Failed to load SCSI.dll", config::kNoLibraryMessage}));
    EXPECT_EQ(ReadFile(Ini()), "[Setting]\nDelay=9\nTimeZone=1\n");
}

TEST_F(MainDialog, ALibraryWithoutSendHReadDataIsKeptUntilClose) {
    CVistrelDlg dlg(kLibraryLackingRead, Ini());
    Run(dlg, [&] {
        EXPECT_FALSE(dlg.IsBound());
        EXPECT_NE(dlg.m_hDeviceLibrary, nullptr);
        void* loaded = ::dlopen(kLibraryLackingRead, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(loaded, nullptr);
        if (loaded) ::dlclose(loaded);
    });
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Failed to load dll api"});
    EXPECT_EQ(dlg.m_hDeviceLibrary, nullptr);
    EXPECT_EQ(::dlopen(kLibraryLackingRead, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(ReadFile(Ini()), "[Setting]\nDelay=0\nTimeZone=1\n");
}

TEST_F(MainDialog, ATicksPromptIsShownOnceAndTheFieldGetsItsValueBack) {
    WriteFile(Ini(), "[Setting]\nDelay=7\n");
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        auto* delay = dlg.GetDlgItemAs<QLineEdit>(main_dlg::kDelay);
        delay->setText("");
        // Ticks keep coming while the prompt is open.
        recorder.whileOpen = [&] {
            dlg.OnTimer(0);
            dlg.OnTimer(0);
        };
        dlg.OnTimer(0);
        recorder.whileOpen = nullptr;
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter an integer."});
        EXPECT_EQ(delay->text(), "7");
        EXPECT_EQ(dlg.m_nDelay, 7);
        dlg.OnTimer(0);
        EXPECT_EQ(recorder.boxes.size(), 1u);
    });
}

TEST_F(MainDialog, WhileThePagesPromptIsOpenTheDialogsOwnFailureShowsNoBox) {
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        // The tick reads the main dialog back before the interval page: with the delay valid,
        // the page's field fails and prompts; the ticks its box runs find the delay wrong too.
        auto* delay = dlg.GetDlgItemAs<QLineEdit>(main_dlg::kDelay);
        dlg.m_pIntervalPage->GetDlgItemAs<QLineEdit>(interval_page::kMinutes)->setText("x");
        int nested = 0;
        recorder.whileOpen = [&] {
            EXPECT_TRUE(dlg.ExchangePromptOpen());
            EXPECT_TRUE(dlg.m_pIntervalPage->ExchangePromptOpen());
            delay->setText("");
            ++nested;
            dlg.OnTimer(0);
            delay->setText("0");
        };
        dlg.OnTimer(0);
        recorder.whileOpen = nullptr;
        EXPECT_EQ(nested, 1);
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter an integer."});
        EXPECT_FALSE(dlg.ExchangePromptOpen());
    });
}

TEST_F(MainDialog, CloseReadsBackFirstAndEscDoesNot) {
    WriteFile(Ini(), "[Setting]\nDelay=3\n");
    {
        CVistrelDlg dlg(kLibrary, Ini());
        const int result = Run(dlg, [&] {
            auto* delay = dlg.GetDlgItemAs<QLineEdit>(main_dlg::kDelay);
            delay->setText("x");
            dlg.GetDlgItemAs<QPushButton>(main_dlg::kClose)->click();
            EXPECT_TRUE(dlg.isVisible());  // the read-back failed: still open
            delay->setText("12");
            dlg.GetDlgItemAs<QPushButton>(main_dlg::kClose)->click();
            EXPECT_FALSE(dlg.isVisible());
        });
        EXPECT_EQ(result, platform::IDOK);
    }
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter an integer."});
    EXPECT_NE(ReadFile(Ini()).find("Delay=12\n"), std::string::npos);
    {
        CVistrelDlg dlg(kLibrary, Ini());
        const int result =
            Run(dlg, [&] { dlg.GetDlgItemAs<QLineEdit>(main_dlg::kDelay)->setText("44"); });
        EXPECT_EQ(result, platform::IDCANCEL);
    }
    // Esc saves what the members hold, not what stood in the field.
    EXPECT_NE(ReadFile(Ini()).find("Delay=12\n"), std::string::npos);
}

void PressEnter(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST_F(MainDialog, EnterInTheNoteClosesButEnterInAPageFieldDoesNot) {
    CVistrelDlg dlg(kLibrary, Ini());
    const int result = Run(dlg, [&] {
        PressEnter(dlg.m_pAlarmPage->GetDlgItem(alarm_page::kHumHigh));
        PressEnter(dlg.m_pIntervalPage->GetDlgItem(interval_page::kHours));
        EXPECT_TRUE(dlg.isVisible());
        dlg.GetDlgItemAs<QLineEdit>(main_dlg::kNote)->setText("冷库");
        PressEnter(dlg.GetDlgItem(main_dlg::kNote));
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.m_strNote, "冷库");
    });
    EXPECT_EQ(result, platform::IDOK);
}

TEST_F(MainDialog, SetStopsAtTheFirstPromptAndSendsNothing) {
    Plug(device::Language::Chinese);
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        dlg.m_pAlarmPage->GetDlgItemAs<QLineEdit>(alarm_page::kTempHigh)->setText("25.5abc");
        dlg.GetDlgItemAs<QPushButton>(main_dlg::kSet)->click();
    });
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter a number."});
}

TEST_F(MainDialog, SetSendsTheEntriesOfEveryWindow) {
    Plug(device::Language::Chinese);
    WriteFile(Ini(), "[Setting]\nTimeZone=0\n");
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        dlg.GetDlgItemAs<QLineEdit>(main_dlg::kDelay)->setText("5");
        dlg.GetDlgItemAs<QLineEdit>(main_dlg::kNote)->setText("冷库");
        dlg.m_pUnitPage->GetDlgItemAs<QRadioButton>(unit_page::kFahrenheit)->click();
        dlg.m_pAlarmPage->GetDlgItemAs<QLineEdit>(alarm_page::kTempHigh)->setText("100.5");
        dlg.m_pAlarmPage->GetDlgItemAs<QLineEdit>(alarm_page::kTempLow)->setText("-4");
        dlg.m_pIntervalPage->GetDlgItemAs<QLineEdit>(interval_page::kMinutes)->setText("10");
        dlg.GetDlgItemAs<QPushButton>(main_dlg::kSet)->click();
    });
    ASSERT_EQ(recorder.Texts(), std::vector<std::string>{"OK!"});
    std::string error;
    const auto image = sim::LoadImage((loggers.Path() / "logger.img").string(), error);
    ASSERT_TRUE(image) << error;
    const auto block = device::DecodeSettingsBlock(image->SettingsAnswer());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->unit, 1);
    EXPECT_EQ(block->tempHighTenths, 1005);
    EXPECT_EQ(block->tempLowTenths, -40);
    EXPECT_EQ(block->intervalSeconds, 600);
    EXPECT_EQ(block->startDelayMinutes, 5);
    EXPECT_EQ(image->lastTimeZone, std::optional<std::uint8_t>(0));
    // The clock sent is the local time the fields showed.
    const platform::LocalTime now = platform::CTime::GetCurrentTime().GetLocalTm();
    EXPECT_LE(std::abs(block->clock.year + 1980 - now.year), 1);
    EXPECT_EQ(image->note[0], 0xC0);  // "冷" in GBK
    // Set saves nothing itself; the close does, with the entries read back.
    EXPECT_NE(ReadFile(Ini()).find("Unit=1\nHighH=0\nHighT=1005\nLowH=0\nLowT=-40\n"),
              std::string::npos);
}

TEST_F(MainDialog, TickRelabelsInTheLoggersLanguageAndKeepsItWhenUnplugged) {
    Plug(device::Language::English);
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        EXPECT_EQ(dlg.GetDlgItem(main_dlg::kDelay)->accessibleName(), "延时启动时间");
        dlg.OnTimer(0);
        const info::CConfig1& page = *dlg.m_pDeviceInfoPage;
        EXPECT_EQ(Text(page, info_page::kType), "Repetitive T recorder");
        EXPECT_EQ(Text(page, info_page::kSerial), "12345");
        EXPECT_EQ(Text(page, info_page::kSerialLabel), "ID:");
        EXPECT_EQ(dlg.m_tabDeviceInfo.GetItemText(0), "Device Information");
        EXPECT_EQ(dlg.m_tabDeviceInfo.m_titles, std::vector<std::string>{"设备信息"});
        EXPECT_EQ(Text(dlg, main_dlg::kSet), "Set");
        EXPECT_EQ(Text(dlg, main_dlg::kClose), "Close");
        EXPECT_EQ(Text(*dlg.m_pIntervalPage, interval_page::kMinutesLabel), "minutes");
        EXPECT_EQ(dlg.GetDlgItem(main_dlg::kDelay)->accessibleName(), "Delay Start Time");
        EXPECT_EQ(dlg.m_pAlarmPage->GetDlgItem(alarm_page::kTempHigh)->accessibleName(),
                  "Temp High");

        Unplug();
        dlg.OnTimer(0);
        EXPECT_EQ(Text(page, info_page::kType), "未连接");
        EXPECT_EQ(Text(page, info_page::kLanguage), "中文");
        EXPECT_EQ(Text(page, info_page::kSerialLabel), "ID:");
        EXPECT_EQ(dlg.m_tabUnit.GetItemText(0), "Unit Set");
    });
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(MainDialog, KeyboardFollowsTheTemplateWithEachPageAfterItsTab) {
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        // The controls (named by their id) in focus-chain order, from the close button on.
        std::vector<QString> order;
        QWidget* w = dlg.GetDlgItem(main_dlg::kClose);
        while (order.size() < 16) {
            bool numbered = false;
            w->objectName().toInt(&numbered);
            if (numbered && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&dlg)) {
                order.push_back(w->objectName());
            }
            w = w->nextInFocusChain();
        }
        const std::vector<QString> expected{"1",    "1000", "1031", "1038", "1015", "1016",
                                            "1010", "1011", "1012", "1013", "1059", "1060",
                                            "1061", "1014", "1012", "1013"};
        EXPECT_EQ(order, expected);
    });
}

TEST_F(MainDialog, AboutBoxShowsVersionAndBuildDate) {
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        QString title;
        QStringList lines;
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            title = about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>()) lines << label->text();
            about->reject();
        });
        dlg.OnSysCommand(app::IDM_ABOUTBOX);
        EXPECT_EQ(title, "About Vistrel");
        EXPECT_TRUE(lines.contains("Vistrel, Version 1.0"));
        const QString second = QStringLiteral("Version %1, built ").arg(VISTREL_VERSION_TEXT);
        EXPECT_EQ(lines.filter(second).size(), 1) << lines.join('|').toStdString();
    });
}

}  // namespace

namespace {

// The image-format plugins loaded into this process so far.
std::set<std::string> LoadedImagePlugins() {
    std::set<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/imageformats/") != std::string::npos)
                static_cast<std::set<std::string>*>(data)->insert(name);
            return 0;
        },
        &found);
    return found;
}

}  // namespace

// The window's icon is made from the pixels the program carries, before the window shows: no
// image plugin is loaded (each pulls in libraries of its own), and the picture, colour space
// included, is the one an icon made from the PNG's name shows.
TEST(ProgramIcon, IsReadWithoutLoadingAnImagePlugin) {
    const std::set<std::string> before = LoadedImagePlugins();
    const QIcon icon = res::LoadIcon(res::IDR_MAINFRAME);
    EXPECT_EQ(LoadedImagePlugins(), before);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(128, 128)});
    const QIcon byName(QString::fromLatin1(res::kIconResourcePath));
    for (const int size : {128, 32, 16})
        EXPECT_EQ(icon.pixmap(size, size).toImage(), byName.pixmap(size, size).toImage()) << size;
    EXPECT_TRUE(res::LoadIcon(res::IDR_MAINFRAME + 1).isNull());
}
