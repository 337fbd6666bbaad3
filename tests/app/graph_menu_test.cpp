// The graph window from the main window: its context-menu item below About in the logger's
// language, and the last export's record shown in it.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "app/vistrel_dlg.h"
#include "main_dialog_fixture.h"
#include "platform/paths.h"
#include "res/resource.h"
#include "simulator/image.h"
#include "spreadsheet/application.h"
#include "viewer/graph_window.h"

namespace {

using app::CVistrelDlg;

class GraphFromWindow : public MainDialogFixture {};

TEST_F(GraphFromWindow, ContextMenuItemBelowAboutInTheLoggersLanguage) {
    for (const auto& [language, text] : {std::pair{device::Language::Chinese, "记录曲线"},
                                         std::pair{device::Language::English, "Record graph"}}) {
        SCOPED_TRACE(text);
        sim::LoggerOptions logger;
        logger.language = testing_support::SimLanguage(language);
        PlugLogger(logger);
        CVistrelDlg dlg(kLibrary, Ini());
        QStringList items;
        Run(dlg, [&] {
            dlg.OnTimer(0);  // the tick reads the logger's language
            QMenu menu;
            dlg.FillContextMenu(menu);
            for (QAction* a : menu.actions()) items << a->text();
            // The item opens the window in the same language.
            menu.actions().back()->trigger();
            ASSERT_TRUE(dlg.m_pGraphWindow);
            EXPECT_TRUE(dlg.m_pGraphWindow->isVisible());
            EXPECT_EQ(dlg.m_pGraphWindow->windowTitle(), QString::fromUtf8(text));
        });
        ASSERT_EQ(items.size(), 2);
        const std::string_view about = res::LoadString(res::IDS_ABOUTBOX);
        EXPECT_EQ(items[0], QString::fromUtf8(about.data(), static_cast<qsizetype>(about.size())));
        EXPECT_EQ(items[1], QString::fromUtf8(text));
        Unplug();
    }
}

TEST_F(GraphFromWindow, ShowsTheLastExportsRecord) {
    sim::LoggerOptions logger;
    logger.type = testing_support::SimType(device::DeviceType::RepetitiveTH);
    logger.serial = "00077002";
    logger.samples = 500;
    PlugLogger(logger);
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));
    const std::filesystem::path workbook = platform::GetModuleDirPath("77002.xls");

    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] {
        EXPECT_FALSE(dlg.m_pLastDownload);
        dlg.OnShowGraph();  // opened before the export: it follows it
        ASSERT_TRUE(dlg.m_pGraphWindow);
        EXPECT_FALSE(dlg.m_pGraphWindow->Record()->record);
        dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kExportExcel)->click();
        ASSERT_TRUE(dlg.m_pLastDownload);
        EXPECT_EQ(dlg.m_pLastDownload->sampleCount(), 500u);
        EXPECT_EQ(dlg.m_pGraphWindow->Record()->record, dlg.m_pLastDownload);
        EXPECT_GT(dlg.m_pGraphWindow->m_pChartView->TemperaturePointCount(), 0);
        EXPECT_GT(dlg.m_pGraphWindow->m_pChartView->HumidityPointCount(), 0);
    });
    std::filesystem::remove(workbook);
}

}  // namespace
