// The window in surroundings the Part did not picture: a PC set to any time zone, a tick during
// the closing box of an export that has let the logger go, and a shutdown whose settings must
// not come out half old, half new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/vistrel_dlg.h"
#include "main_dialog_fixture.h"
#include "platform/paths.h"
#include "res/resource.h"
#include "simulator/image.h"
#include "spreadsheet/application.h"

namespace {

using app::CVistrelDlg;

std::string Text(const platform::LocalTime& t) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// The wall clock of a zone offset seconds ahead of UTC at t.
std::string WallClock(std::int64_t t, std::int64_t offset) {
    const auto value = static_cast<std::time_t>(t + offset);
    std::tm tm{};
    ::gmtime_r(&value, &tm);
    return Text({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

TEST(Clock, ShowsTheSelectedZonesTimeWhateverZoneThePcIsSetTo) {
    const char* pcZones[] = {"UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0", "NPT-5:45",
                             "CET-1CEST,M3.5.0,M10.5.0/3"};
    // Mid-November, and an hour after the spring change of the PC's summer time.
    const std::int64_t moments[] = {1700000000, 1710054000, 1711846800};
    for (const char* pc : pcZones) {
        const ScopedPcTimeZone zone(pc);
        for (const std::int64_t now : moments) {
            SCOPED_TRACE(std::string(pc) + " at " + std::to_string(now));
            const platform::CTime t(now);
            // What the fields show (local time) and the Set command sends.
            EXPECT_EQ(Text(app::ClockValue(t, 0).GetLocalTm()), WallClock(now, 8 * 3600));
            EXPECT_EQ(Text(app::ClockValue(t, 1).GetLocalTm()), WallClock(now, 0));
            // Nothing selected: the figure stays what it was, now plus 8 hours.
            EXPECT_EQ(app::ClockValue(t, -1).GetTime(), now + 28800);
        }
    }
}

class Hardening : public MainDialogFixture {};

TEST_F(Hardening, TickDuringTheClosingBoxOfAnExportRefreshesThePage) {
    sim::LoggerOptions logger;
    logger.serial = "00077201";
    logger.samples = 10;
    PlugLogger(logger);
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));
    const std::filesystem::path workbook = platform::GetModuleDirPath("77201.xls");

    CVistrelDlg dlg(kLibrary, Ini());
    std::string serialDuringBox;
    Run(dlg, [&] {
        ASSERT_TRUE(dlg.IsBound());
        recorder.whileOpen = [&] {
            // The export has closed the logger before its closing box: a tick finds it gone.
            Unplug();
            dlg.OnTimer(0);
            serialDuringBox = dlg.m_pDeviceInfoPage->GetDlgItemText(res::info_page::kSerial);
        };
        dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kExportExcel)->click();
        recorder.whileOpen = nullptr;
    });
    std::filesystem::remove(workbook);
    ASSERT_EQ(recorder.Texts(),
              std::vector<std::string>{"导出成功！EXCEL文件位置为本软件的文件目录下！"});
    EXPECT_EQ(serialDuringBox, "0");
}

TEST_F(Hardening, ShutdownWritesItsTenKeysWithOneReplace) {
    WriteFile(Ini(), "[Setting]\nDelay=9\n");
    const int replacements = RenamesInto(settings.Path(), "QuendalVistrel.ini", [&] {
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] { ASSERT_TRUE(dlg.IsBound()); });
    });
    EXPECT_EQ(replacements, 1);
    EXPECT_EQ(ReadFile(Ini()),
              "[Setting]\nDelay=9\nTimeZone=1\nUnit=0\nHighH=0\nHighT=0\nLowH=0\nLowT=0\n"
              "Hours=0\nMinutes=0\nSeconds=0\n");
}

}  // namespace
