#include "config/pages.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>

#include "res/resource.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace res;

QString Text(const platform::CDialogEx& page, int id) {
    return page.GetDlgItemAs<QLineEdit>(id)->text();
}

void SetText(platform::CDialogEx& page, int id, const char* text) {
    page.GetDlgItemAs<QLineEdit>(id)->setText(QString::fromUtf8(text));
}

TEST(AlarmPage, ShowsTheStoredLimitsAndWritesThemBack) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    WriteFile(ini, "[Setting]\nHighH=80\nHighT=255\nLowH=20\nLowT=-123\n");
    {
        config::CConfig3 page(ini);
        ASSERT_TRUE(page.Create(nullptr));
        EXPECT_EQ(Text(page, alarm_page::kTempHigh), "25.5");
        EXPECT_EQ(Text(page, alarm_page::kTempLow), "-12.3");
        EXPECT_EQ(Text(page, alarm_page::kHumHigh), "80");
        EXPECT_EQ(Text(page, alarm_page::kHumLow), "20");
        EXPECT_EQ(page.palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_EQ(page.palette().color(QPalette::WindowText), QColor(Qt::black));
        EXPECT_EQ(page.GetDlgItem(alarm_page::kTempHigh)->accessibleName(), "温度上限");
        EXPECT_EQ(page.GetDlgItem(alarm_page::kHumLow)->accessibleName(), "湿度下限");
        // Typed but never read back (no Set): not saved.
        SetText(page, alarm_page::kHumHigh, "90");
    }
    EXPECT_EQ(ReadFile(ini), "[Setting]\nHighH=80\nHighT=255\nLowH=20\nLowT=-123\n");
}

TEST(AlarmPage, ATemperatureWithTrailingLettersDrawsTheNumberPrompt) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    MessageRecorder recorder;
    config::CConfig3 page(ini);
    ASSERT_TRUE(page.Create(nullptr));
    SetText(page, alarm_page::kHumHigh, "70");
    SetText(page, alarm_page::kTempHigh, "25.5abc");
    SetText(page, alarm_page::kTempLow, "-3");
    EXPECT_FALSE(page.UpdateData(true));
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter a number."});
    EXPECT_EQ(page.m_nHumHigh, 70);
    EXPECT_EQ(page.m_dTempHigh, 0.0);
    EXPECT_EQ(page.m_dTempLow, 0.0);
    SetText(page, alarm_page::kTempHigh, "25.55");
    EXPECT_TRUE(page.UpdateData(true));
    EXPECT_EQ(page.m_dTempHigh, 25.55);
}

TEST(UnitPage, SelectsTheStoredUnitOrNeither) {
    struct Case {
        const char* stored;
        bool celsius;
        bool fahrenheit;
        int readBack;
    };
    for (const Case& c :
         {Case{"0", true, false, 0}, Case{"1", false, true, 1}, Case{"2", false, false, -1}}) {
        TempDir dir;
        const std::string ini = dir.File("QuendalVistrel.ini");
        WriteFile(ini, std::string("[Setting]\nUnit=") + c.stored + "\n");
        {
            config::CConfig2 page(ini);
            ASSERT_TRUE(page.Create(nullptr));
            EXPECT_EQ(page.GetDlgItemAs<QRadioButton>(unit_page::kCelsius)->isChecked(), c.celsius);
            EXPECT_EQ(page.GetDlgItemAs<QRadioButton>(unit_page::kFahrenheit)->isChecked(),
                      c.fahrenheit);
            EXPECT_TRUE(page.UpdateData(true));
            EXPECT_EQ(page.m_nUnit, c.readBack);
        }
        EXPECT_EQ(ReadFile(ini), "[Setting]\nUnit=" + std::to_string(c.readBack) + "\n");
    }
}

TEST(IntervalPage, AnEntryComesBackInNormalFormAndIsSavedAsShown) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    {
        config::CConfig4 page(ini);
        ASSERT_TRUE(page.Create(nullptr));
        EXPECT_EQ(Text(page, interval_page::kHours), "0");
        SetText(page, interval_page::kMinutes, "05");
        SetText(page, interval_page::kSeconds, " 30");
        ASSERT_TRUE(page.UpdateData(true));
        page.UpdateData(false);
        EXPECT_EQ(Text(page, interval_page::kMinutes), "5");
        EXPECT_EQ(Text(page, interval_page::kSeconds), "30");
    }
    EXPECT_EQ(ReadFile(ini), "[Setting]\nHours=0\nMinutes=5\nSeconds=30\n");
}

}  // namespace
