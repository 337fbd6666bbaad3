// The Excel button from the window: the once-a-second refresh leaves the logger and the page
// alone while the export runs (here: while its closing box is open), and the wait cursor is
// gone once the export is over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "app/vistrel_dlg.h"
#include "main_dialog_fixture.h"
#include "platform/paths.h"
#include "res/resource.h"
#include "spreadsheet/application.h"
#include "tests/support/sim_logger.h"

namespace {

using app::CVistrelDlg;

class ExportFromWindow : public MainDialogFixture {
  protected:
    // The workbook lands beside the test executable, named after the serial.
    const std::filesystem::path workbook = platform::GetModuleDirPath("77001.xls");
    void TearDown() override {
        std::filesystem::remove(workbook);
        MainDialogFixture::TearDown();
    }
};

TEST_F(ExportFromWindow, TicksDuringTheExportLeaveThePageAndTheLoggerAlone) {
    sim::LoggerOptions logger;
    logger.type = sim::LoggerType::RepetitiveTH;
    logger.language = sim::Language::Chinese;
    logger.serial = "00077001";
    logger.samples = 120;
    PlugLogger(logger);
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));

    CVistrelDlg dlg(kLibrary, Ini());
    std::string serialDuringBox;
    bool busyDuringBox = true;
    Run(dlg, [&] {
        ASSERT_TRUE(dlg.IsBound());
        recorder.whileOpen = [&] {
            // Unplugged while the closing box is open, then a tick: a refresh would reset
            // the page to "0"; the export still holds the logger, so nothing happens.
            Unplug();
            dlg.OnTimer(0);
            serialDuringBox = dlg.m_pDeviceInfoPage->GetDlgItemText(1039);
            busyDuringBox = QApplication::overrideCursor() != nullptr;
        };
        dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kExportExcel)->click();
        recorder.whileOpen = nullptr;

        // Once the export is over the tick refreshes again and finds no logger.
        dlg.OnTimer(0);
        EXPECT_EQ(dlg.m_pDeviceInfoPage->GetDlgItemText(1039), "0");
    });

    ASSERT_EQ(recorder.Texts(),
              std::vector<std::string>{"导出成功！EXCEL文件位置为本软件的文件目录下！"});
    EXPECT_EQ(serialDuringBox, "77001");
    EXPECT_FALSE(busyDuringBox) << "the closing box is the operator's, without a wait cursor";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(workbook));
}

}  // namespace
